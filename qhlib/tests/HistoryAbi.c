/* The flat interface seen from C: the record layouts as a C compiler lays
 * them out, and a save built and called from C. */
#include <stddef.h>

#include "qhlib/History.h"

/* The index is the whole contract with the caller: renumbering a case would hand back a different
   record's number without any compile error. An index outside 0 to 15 gives 0, which no sizeof can
   yield. */
size_t qh_c_layout(int which) {
    switch (which) {
        case 0:
            return sizeof(_QhArg);
        case 1:
            return sizeof(_QhParticipant);
        case 2:
            return offsetof(_QhParticipant, type);
        case 3:
            return sizeof(_QhContactHistoryMessage);
        case 4:
            return offsetof(_QhContactHistoryMessage, kind);
        case 5:
            return offsetof(_QhContactHistoryMessage, sender);
        case 6:
            return offsetof(_QhContactHistoryMessage, receivers);
        case 7:
            return offsetof(_QhContactHistoryMessage, receiverCount);
        case 8:
            return offsetof(_QhContactHistoryMessage, slotA);
        case 9:
            return offsetof(_QhContactHistoryMessage, slotB);
        case 10:
            return sizeof(_QhGroupEventHistoryMessage);
        case 11:
            return offsetof(_QhGroupEventHistoryMessage, eventKind);
        case 12:
            return offsetof(_QhGroupEventHistoryMessage, receiverCount);
        case 13:
            return sizeof(_QhGroupArg);
        case 14:
            return offsetof(_QhTransferFilesHistoryMessage, kind);
        case 15:
            return sizeof(_QhSimpleDateTime);
        default:
            return 0;
    }
}

int32_t qh_c_save_chat(int32_t agent, uint32_t word, QhCompletionCallback callback) {
    /* Lives on this stack frame and the message only points at it, so the pointer is good no
       longer than this call. */
    _QhParticipant receiver = {L"Me", L"U", L"", 1};
    /* Zeroes every member, so the hour, minute and other fields not set below are 0 or null. */
    _QhContactHistoryMessage m = {0};
    _QhArg arg = {agent, word, 0};
    /* The id is fixed, so a second call on the same history submits a duplicate message. */
    m.messageId = L"from-c";
    m.time.year = 2012;
    m.time.month = 1;
    m.time.day = 2;
    m.time.millisecond = 3;
    m.kind = 1;
    m.sender.name = L"Cee";
    m.sender.uri = L"C";
    m.sender.number = L"300";
    m.receivers = &receiver;
    m.receiverCount = 1;
    m.slotA.text = L"hello from C";
    m.slotB.text = NULL;
    /* The return value only tells whether the save was accepted; its outcome reaches the callback
       later. */
    return QhSaveContactHistoryMessage(arg, m, callback);
}
