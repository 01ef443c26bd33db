#include "Classes/Adapter/QzAdapter.h"

#include <QTimer>
#include <string>
#include <utility>
#include <vector>

#include "Classes/Controller/CConversationController.h"
#include "Classes/Controller/CLoginController.h"
#include "Classes/Controller/IMNavigation.h"
#include "Classes/Controller/IMNotificationDispatcher.h"
#include "Classes/GroupReader/IMPGroupReader.h"
#include "Classes/Model/CPortraitController.h"
#include "Classes/Model/IMBuddyRequests.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Model/IMUserInfoReader.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "qzbiz/message/ImConversation.h"
#include "qzbiz/transfer/FileTransferManager.h"

namespace qzadapter {
namespace {

int32_t g_agent = 0;

std::wstring Copy(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }
QString Text(const wchar_t* text) { return ApplicationUtility::convertwcharString(text); }

void UserInfoChangedSignal(int32_t, _QzUserInfoChangedArgs args) {
    IMUserInfoReader::getUserInfoReader()->updateUserInfo(args.changes);
}

Portrait_Info Info(const _QzPortrait& p) {
    return {QByteArray(reinterpret_cast<const char*>(p.image.bytes),
                       p.image.bytes ? static_cast<int>(p.image.count) : 0),
            p.crc};
}

void OnUserPortraitReceivedSignal(int32_t, _QzUserPortraitReceivedArgs args) {
    if (!args.hasPortrait) return;
    // The own-profile model is subscribed and posts the change to the windows.
    CPortraitController::GetInstance()->OnUserPortraitReceivedSignal(Info(args.portrait));
}

CConversationController* Conversations() { return CConversationController::GetInstance(); }

void OnContactModifiedSignal(int32_t agent, _QzContactModifiedArgs args) {
    IMContactReader::getContactReader()->modifyBuddy(args.kind, args.contact);
    Conversations()->OnContactModified(agent, args);
}

void OnContactsInfoChangedSignal(int32_t agent, _QzContactsChangedArgs args) {
    std::vector<std::pair<int, uint32_t>> changes;
    for (int32_t i = 0; args.changes && i < args.count; ++i)
        changes.emplace_back(args.changes[i].contact, args.changes[i].mask);
    IMContactReader::getContactReader()->updateBuddyList(changes);
    CPortraitController::GetInstance()->OnContactsInfoChangedSignal(changes);
    std::vector<int> handles;
    for (const auto& change : changes) handles.push_back(change.first);
    if (IMNavigation* nav = IMNavigation::shared()) nav->buddiesChanged(handles);
    Conversations()->OnContactsInfoChanged(agent, args);
}

void OnBlacklistModifiedSignal(int32_t agent, _QzBlacklistModifiedArgs args) {
    // A buddy blocked or unblocked is refreshed and placed again; then its open chat window
    // follows (read-only while blocked).
    if (args.contact != 0)
        IMContactReader::getContactReader()->updateBuddyList({{args.contact, 0}});
    Conversations()->OnBlacklistModified(agent, args);
}

void OnStrangerValidationSignal(int32_t agent, int32_t dialog) {
    Conversations()->OnStrangerValidation(agent, dialog);
}

void OnGroupModified(int32_t, _QzModifiedArgs args) {
    IMContactReader::getContactReader()->modifyGroup(args.kind, args.buddyList, Text(args.name));
}

void OnRequireCertificateCode(int32_t agent, _QzRequireCertificateCodeArgs args) {
    qzRequireCertificate::qzRequireCertificateCodeArgs copy;
    copy.handle = args.handle;
    copy.kind = args.kind;
    copy.algorithm = Copy(args.algorithm);
    copy.reason = Copy(args.reason);
    copy.tips = Copy(args.tips);
    copy.flag = args.reasonFlag;
    copy.referenceUrl = Copy(args.referenceUrl);
    const std::function<void()> show = [agent, copy] {
        qzRequireCertificate::ToShowCertificateDlg(agent, copy);
    };
    IMNotificationDispatcher::notificationDispatcher()->postFunctionEvent(&show);
}

// Events whose windows come with later work: registered, so the core's table is the one the
// client has, and dropped here.
void Ignore(int32_t, _QzWeatherConfig) {}
void IgnoreDialog(int32_t, int32_t) {}
void IgnoreIvrStatus(int32_t, _QzIvrDialogInfo) {}
void IgnoreIvrInvite(int32_t, _QzIvrReceivedInviteArgs) {}
// The message center (with the chat windows' issue) counts a message before it reaches the
// conversation controller; until then two-person dialogs go to the controller directly.
void OnMessageReceivedSignal(int32_t agent, _QzMessageReceivedArgs args) {
    // The message center counts the message and hands it on; a shell without one (as in tests
    // of the adapter alone) gives it to the conversation controller itself.
    IMNavigation* nav = IMNavigation::shared();
    if (nav && nav->receiveMessage(agent, args)) return;
    if (Conversations()->IsTwoPersonChat(agent, args.dialog))
        Conversations()->UpdateReceivedMessageToController(agent, args, 1);
}
void OnMessageSendFailedSignal(int32_t agent, _QzMessageSendFailedArgs args) {
    Conversations()->OnMessageSendFailed(agent, args);
}
// A group message goes to the message center first, which counts it and has the group
// chat controller show it; without a message center the controller shows it alone.
void OnPGroupReceiveMessageSignal(int32_t agent, _QzPGroupReceiveMessageArgs args) {
    if (IMNavigation* nav = IMNavigation::shared()) nav->receiveGroupMessage(agent, args);
}
void OnPGroupSendMessageFailedSignal(int32_t agent, _QzPGroupMessageSendFailedArgs args) {
    if (IMNavigation* nav = IMNavigation::shared()) nav->groupMessageSendFailed(agent, args);
}
void IgnoreParticipant(int32_t, _QzParticipantChangedArgs) {}
void OnAutoReply(int32_t agent, _QzAutoReplyArgs args) {
    Conversations()->OnAutoReply(agent, args);
}
void OnNudgeReceived(int32_t agent, _QzNudgeReceivedArgs args) {
    Conversations()->OnNudgeReceived(agent, args);
}
// A downloaded portrait goes into the buddy's record first, so that every window the portrait
// controller then calls (the list's cell, the chat window, an open profile) draws the new one.
void OnContactPortraitReceived(int32_t, _QzContactPortraitReceivedArgs args) {
    const Portrait_Info portrait = Info(args.portrait);
    IMContactReader* contacts = IMContactReader::getContactReader();
    contacts->setBuddyPortrait(args.contact, portrait.bytes, portrait.checksum);
    CPortraitController::GetInstance()->OnContactPortraitReceivedSignal(args.contact, portrait);
    const QImage image =
        ApplicationUtility::getImageFromBytes(args.portrait.image.bytes, args.portrait.image.count);
    if (image.isNull()) return;
    // An asker's request window holds its own record of the asker.
    IMNavigation* nav = IMNavigation::shared();
    if (IMBuddyInfo* asker = nav ? nav->buddyRequestAsker(args.contact) : nullptr) {
        asker->setPortraitImage(image);
        IMNotificationCenter::defaultCenter().postNotification("update invite buddy info",
                                                               args.contact);
    }
    // So does the person the add-buddy window looked up.
    if (IMBuddyInfo* found = contacts->findBuddyInfo(); found && found->handle == args.contact) {
        found->setPortraitImage(image);
        IMNotificationCenter::defaultCenter().postNotification("update add buddy info");
    }
}
// Someone asks to become a buddy: the request's own texts are copied for the window.
void OnAddBuddyApplicationSignal(int32_t, _QzAddBuddyApplicationArgs args) {
    TBuddyApplication a;
    a.handle = args.contact;
    a.sid = Text(args.serviceId);
    a.byMobileNumber = args.typeFlag;
    a.description = Text(args.description);
    a.phraseId = args.phraseId;
    if (IMNavigation* nav = IMNavigation::shared()) nav->showBuddyRequest(a);
}
void OnSendlimitedSmsSignal(int32_t agent, _QzSmsChangeArgs args) {
    Conversations()->OnSendlimitedSms(agent, args);
}
// The transfer slots hand the core's record for the call only: the windows get a copy.
TTransferReport Report(const QzTransferRecord& r) {
    TTransferReport out;
    out.transferId = r.transferId;
    out.peerUri = r.peerUri;
    out.kind = r.fileContentType;
    out.dialog = r.dialog ? r.dialog->GetHandle() : 0;
    out.filePath = ApplicationUtility::convertwcharString(r.filePath);
    out.savePath = ApplicationUtility::convertwcharString(r.savePath);
    out.fileName = r.orgName;
    out.endType = r.transferEndType;
    out.started = r.isStarted;
    out.status = r.transferStatusType;
    out.fileSize = r.fileSize;
    out.currentRecv = r.currentRecv;
    out.deltaRecv = r.deltaRecv;
    return out;
}
void OnFileTransferOfferedSignal(const QzTransferRecord* record) {
    if (!record) return;
    // The message center counts an offer whose window is not the key window; without one
    // (the adapter alone, in tests) the conversation controller hears it directly.
    const TTransferReport report = Report(*record);
    IMNavigation* nav = IMNavigation::shared();
    if (!nav || !nav->receiveFileOffer(report)) Conversations()->OnReceiveFile(report);
}
void OnTransferListChangedSignal(const QzTransferRecordList* records) {
    if (!records) return;
    std::vector<TTransferReport> reports;
    for (const auto& r : *records) reports.push_back(Report(r));
    Conversations()->OnUpFileList(reports);
}
void OnTransferProgressSignal(const QzTransferRecord* record) {
    if (record) Conversations()->OnTransferProcess(Report(*record));
}
void OnTransferCancelledSignal(const QzTransferRecord* record, int32_t reason, int32_t byPeer) {
    if (record) Conversations()->OnCancelTransfer(Report(*record), reason, byPeer != 0);
}

template <typename T>
void IgnoreGroup(int32_t, T) {}

// The five group events that change the group model; each gets a pointer to the copy it was
// passed (the members' change array is the core's, read during the call only).
IMPGroupReader* Groups() { return IMPGroupReader::pgroupReader(); }
void OnPGroupLoadStatusChangedSignal(int32_t agent, _QzPGroupLoadStatusArgs args) {
    Groups()->handleGroupLoadStatusChangedWithAgent(agent, &args);
}
void OnPGroupModifySignal(int32_t agent, _QzPGroupModifyArgs args) {
    Groups()->handleGroupModifyWithAgent(agent, &args);
}
void OnPGroupMemberModifySignal(int32_t agent, _QzPGroupMemberModifyArgs args) {
    Groups()->handleGroupMemberModifyWithAgent(agent, &args);
}
void OnPGroupChangedSignal(int32_t agent, _QzPGroupChangedArgs args) {
    Groups()->updateGroupInfoWithAgent(agent, &args);
}
void OnPGroupMemberChangedSignal(int32_t agent, _QzPGroupMemberChangedArgs args) {
    Groups()->updateGroupMembersWithAgent(agent, &args);
}

// The group requests that the user answers each open a window of their own; the windows copy
// what they keep.
void OnApplyJoinPGroupSignal(int32_t, _QzApplyJoinPGroupArgs args) {
    if (IMNavigation* nav = IMNavigation::shared()) nav->showGroupApply(args);
}
void OnIviteJoinPGroupSignal(int32_t, _QzIviteJoinPGroupArgs args) {
    if (IMNavigation* nav = IMNavigation::shared())
        nav->showGroupInvite(args.groupHandle, args.inviterHandle);
}
void OnApproveInviteJoinSignal(int32_t, _QzApproveInviteJoinInput args) {
    if (IMNavigation* nav = IMNavigation::shared()) nav->showGroupInviteApproval(args);
}

}  // namespace

int MapCoreStatus(int32_t coreStatus) {
    static const int kMap[][2] = {{0, 2}, {2, 3}, {4, 4}, {8, 5}, {16, 6}};
    for (const auto& m : kMap)
        if (m[0] == coreStatus) return m[1];
    return -1;
}

void OnLogonStatusChangedSignal(int32_t, _QzLogonStatusChangedArgs args) {
    // The core reports every sign-in step as 2→2 with its reason: the client state stays.
    if (args.oldStatus == 2 && args.newStatus == 2 && args.reason != 0) return;
    CLoginController* machine = CLoginController::GetInstance();
    if (!machine) return;
    _QzStatusArgs status;
    status.result = args.code;
    status.text = Copy(args.text);
    status.url = Copy(args.referUrl);
    machine->OuterStateChanged(MapCoreStatus(args.oldStatus), MapCoreStatus(args.newStatus),
                               static_cast<int>(args.reason), status);
}

// The service wants the running sign-in confirmed. The question is modal, so it opens once
// the core's report has returned, never inside it.
void OnConfirmNeededSignal(int32_t) {
    QTimer::singleShot(0, [] {
        if (CLoginController* machine = CLoginController::GetInstance()) machine->OnConfirmNeeded();
    });
}

// The history file cannot be written: the main window tells the user.
void OnHistoryWriteFailedSignal(int32_t) {
    IMNotificationCenter::defaultCenter().postNotification("history write failed");
}

_QzSignalSet MakeSignalSet() {
    _QzSignalSet s{};
    s.OnVersionUnsupported = &OnConfirmNeededSignal;
    s.OnLogonStatusChanged = &OnLogonStatusChangedSignal;
    s.OnUserInfoChanged = &UserInfoChangedSignal;
    s.OnUserPortraitReceived = &OnUserPortraitReceivedSignal;
    s.OnContactModified = &OnContactModifiedSignal;
    s.OnContactsInfoChanged = &OnContactsInfoChangedSignal;
    s.OnBlacklistModified = &OnBlacklistModifiedSignal;
    s.OnContactPortraitReceived = &OnContactPortraitReceived;
    s.OnAddBuddyApplication = &OnAddBuddyApplicationSignal;
    s.OnMessageReceived = &OnMessageReceivedSignal;
    s.OnMessageSendFailed = &OnMessageSendFailedSignal;
    s.OnParticipantJoined = &IgnoreParticipant;
    s.OnParticipantLeft = &IgnoreParticipant;
    s.OnBuddyListModified = &OnGroupModified;
    s.OnRequireCertificateCode = &OnRequireCertificateCode;
    s.OnAutoReply = &OnAutoReply;
    s.OnWeatherReport = &Ignore;
    s.OnNudgeReceived = &OnNudgeReceived;
    s.OnStrangerValidation = &OnStrangerValidationSignal;
    s.OnIvrStatusChanged = &IgnoreIvrStatus;
    s.OnIvrInviteReceived = &IgnoreIvrInvite;
    s.OnFileTransferOffered = &OnFileTransferOfferedSignal;
    s.OnTransferListChanged = &OnTransferListChangedSignal;
    s.OnTransferProgress = &OnTransferProgressSignal;
    s.OnTransferCancelled = &OnTransferCancelledSignal;
    s.OnSmsChanged = &OnSendlimitedSmsSignal;
    s.OnHistoryWriteFailed = &OnHistoryWriteFailedSignal;
    return s;
}

_QzPGroupSignalSet MakePGroupSignalSet() {
    _QzPGroupSignalSet s{};
    s.OnLoadStatusChanged = &OnPGroupLoadStatusChangedSignal;
    s.OnGroupModified = &OnPGroupModifySignal;
    s.OnMemberModified = &OnPGroupMemberModifySignal;
    s.OnGroupInfoChanged = &OnPGroupChangedSignal;
    s.OnMembersInfoChanged = &OnPGroupMemberChangedSignal;
    s.OnTopicChanged = &IgnoreDialog;
    s.OnMessageReceived = &OnPGroupReceiveMessageSignal;
    s.OnInviteJoin = &OnIviteJoinPGroupSignal;
    s.OnApproveResult = &IgnoreGroup<_QzApproveResultArgs>;
    s.OnApplyJoin = &OnApplyJoinPGroupSignal;
    s.OnMemberDestroyed = &IgnoreGroup<_QzMemberDestroyArgs>;
    s.OnSuperManagerReLived = &IgnoreGroup<_QzPGroupMemberArgs>;
    s.OnApproveInviteJoin = &OnApproveInviteJoinSignal;
    s.OnApproveInviteJoinResult = &IgnoreGroup<_QzApproveInviteJoinResultArgs>;
    s.OnInviteJoinResult = &IgnoreGroup<_QzInviteJoinResultArgs>;
    s.OnMessageSendFailed = &OnPGroupSendMessageFailedSignal;
    s.OnGroupPortraitReceived = &IgnoreGroup<_QzGroupPortraitReceiveArgs>;
    return s;
}

bool create_agent_handle(_QzLoginAccountData account) {
    const int32_t agent = QzCreateAgent();
    if (agent == 0) return false;
    QzAgentInit(agent, account);
    g_agent = agent;
    QzRegisterEventHandlers(agent, MakeSignalSet());
    QzRegisterPGroupEventHandlers(agent, MakePGroupSignalSet());
    return true;
}

int32_t get_agent_handle() { return g_agent; }

int destroy_agent_handle() {
    const int32_t old = g_agent;
    g_agent = 0;
    return QzDeleteAgent(old);
}

}  // namespace qzadapter

namespace qzRequireCertificate {

void ToShowCertificateDlg(int32_t agent, const qzRequireCertificateCodeArgs& args) {
    CLoginController* machine = CLoginController::GetInstance();
    if (!machine) return;
    const int state = machine->GetCurrentState();
    if (state != 3 && state != 4 && state != 8) return;
    if (IMNavigation* nav = IMNavigation::shared()) nav->showCertificateCheck(agent, args);
}

}  // namespace qzRequireCertificate
