/* A client of the interface written in C: it includes nothing but the public header, reports
 * the records' layouts as a C compiler sees them, and makes its calls from C. */
#include "qzlib/tests/QzLibAbi.h"

#include <stddef.h>

#include "qzlib/QzLib.h"

/* Reports record layouts as C sees them and drives the interface's start-up calls from C. LAYOUT
   turns a record's name into a row of the table, which a reader walks until the null name,
   comparing size and last offset with its own. The two functions build their argument records in C
   and pass them by value, so a disagreement about layout would also show in real calls.
   qzlib_c_init starts the library, and qzlib_c_create_and_init then makes an agent. */
#define LAYOUT(type, last) \
    { #type, sizeof(type), offsetof(type, last) }

/* Each row names the record's last field by hand, so a field appended to a record needs its row
   changed too. With three 4-byte fields, for example, _QzAsyncArgs would report offset 8 for
   result and size 12. */
const QzCLayout qzlib_c_layouts[] = {
    LAYOUT(_QzAsyncArgs, result),
    LAYOUT(_QzSimpleDate, day),
    LAYOUT(_QzDateTime, millisecond),
    LAYOUT(_QzBinary, bytes),
    LAYOUT(_QzPortrait, image),
    LAYOUT(_QzInitEnviourment, machineCode),
    LAYOUT(_QzLogConfig, callback),
    LAYOUT(_QzLoginAccountData, presence),
    LAYOUT(_QzLogonStatusChangedArgs, referUrl),
    LAYOUT(_QzUserInfoChangedArgs, changes),
    LAYOUT(_QzUserPortraitReceivedArgs, portrait),
    LAYOUT(_QzContactModifiedArgs, kind),
    LAYOUT(_QzContactChangedArgs, mask),
    LAYOUT(_QzContactsChangedArgs, changes),
    LAYOUT(_QzBlacklistModifiedArgs, kind),
    LAYOUT(_QzContactPortraitReceivedArgs, portrait),
    LAYOUT(_QzAddBuddyApplicationArgs, phraseId),
    LAYOUT(_QzMessageReceivedArgs, contentType),
    LAYOUT(_QzMessageSendFailedArgs, contentType),
    LAYOUT(_QzParticipantChangedArgs, contact),
    LAYOUT(_QzModifiedArgs, kind),
    LAYOUT(_QzRequireCertificateCodeArgs, referenceUrl),
    LAYOUT(_QzAutoReplyArgs, text),
    LAYOUT(_QzWeatherItem, windPower),
    LAYOUT(_QzWeatherConfig, days),
    LAYOUT(_QzNudgeReceivedArgs, contact),
    LAYOUT(_QzIvrDialogInfo, status),
    LAYOUT(_QzIvrReceivedInviteArgs, count),
    LAYOUT(_QzFileTransferArgs, reason),
    LAYOUT(_QzShareContentNoticeArgs, reason),
    LAYOUT(_QzSystemMessageArgs, width),
    LAYOUT(_QzDirectSmsReceivedArgs, time),
    LAYOUT(_QzSmsChangeArgs, m_monthCount),
    LAYOUT(_QzSignalSet, OnSmsChanged),
    LAYOUT(_QzPGroupLoadStatusArgs, status),
    LAYOUT(_QzPGroupModifyArgs, kind),
    LAYOUT(_QzPGroupMemberModifyArgs, kind),
    LAYOUT(_QzPGroupChangedArgs, kind),
    LAYOUT(_QzPGroupMemberChangedStruct, kind),
    LAYOUT(_QzPGroupMemberChangedArgs, count),
    LAYOUT(_QzPGroupReceiveMessageArgs, offline),
    LAYOUT(_QzIviteJoinPGroupArgs, inviterHandle),
    LAYOUT(_QzApproveResultArgs, note),
    LAYOUT(_QzApplyJoinPGroupArgs, note),
    LAYOUT(_QzMemberDestroyArgs, reason),
    LAYOUT(_QzPGroupMemberArgs, memberHandle),
    LAYOUT(_QzApproveInviteJoinInput, note),
    LAYOUT(_QzApproveInviteJoinResultArgs, note),
    LAYOUT(_QzInviteJoinResultArgs, memberHandle),
    LAYOUT(_QzPGroupMessageSendFailedArgs, contentType),
    LAYOUT(_QzGroupPortraitReceiveArgs, portrait),
    LAYOUT(_QzPGroupSignalSet, OnGroupPortraitReceived),
    LAYOUT(_QzBasePermissions, contact),
    LAYOUT(_QzGlobalPermissions, buddy),
    LAYOUT(_QzContactPermissions, presence),
    LAYOUT(_QzMyPresence, description),
    LAYOUT(_QzPcgamePresenceItem, kind),
    LAYOUT(_QzPcgamePresenceList, count),
    LAYOUT(_QzPcmusicPresence, text),
    LAYOUT(_QzUserPresence, pcmusic),
    LAYOUT(_QzMutableString, buffer),
    {0, 0, 0},
};

int qzlib_c_init(const wchar_t* configPath, const wchar_t* cachePath, const wchar_t* logDir,
                 QzPostMessageCallback post) {
    /* The initialisers are positional: a field inserted or moved in the record silently shifts
       these values. The 0 leaves the second field unset, and the literal lands in machineCode, the
       last one. */
    _QzInitEnviourment environment = {configPath, 0, cachePath,
                                      L"0f8fad5b-d9cb-469f-a165-70867728950e"};
    /* The final 0 is the callback field, so no log callback is installed. */
    _QzLogConfig log = {logDir, L"", 255, 2, 1, 0};
    return QzInit(environment, log, 5, 0, 0x2010003u, 0, post);
}

/* One int carries both outcomes, so the caller has to tell an agent handle from a failing code by
   its value. */
int qzlib_c_create_and_init(const wchar_t* accountId, const wchar_t* digest) {
    int32_t agent = QzCreateAgent();
    /* Positional again: the three zeros leave those fields unset, and 400 fills presence, the last
       field. */
    _QzLoginAccountData account = {accountId, 0, 0, 0, digest, 1, 400};
    int rc = QzAgentInit(agent, account);
    return rc == QZ_OK ? agent : rc;
}
