/* The history library's flat interface.
 *
 * Contract:
 * - C linkage and C types only; every function is called on the client's one
 *   thread (the agent registry has no lock). Nothing waits for the database:
 *   a function queues its work on the agent's worker and returns.
 * - Return values: 0 queued (or, for the immediate functions, done), -2 no
 *   such agent (nothing queued, no callback will come), -5 an argument was
 *   refused (nothing queued). A null text inside a record reads as empty; a
 *   null where a pointer to data is needed (the user id, the path, a result
 *   pointer, a receivers array with a count) is refused with -5.
 * - Records and their texts are borrowed for the call only: everything is
 *   copied before the function returns.
 * - Outcomes come back through callbacks, and only inside QhProcessNotify on
 *   the thread that calls it. The notify hook given to QhInit runs on the
 *   library's worker threads each time a result is queued; it must only
 *   arrange for QhProcessNotify to run on the client's thread, never wait for
 *   that thread. Results queued before a hook is set wait for it.
 * - Completion callbacks get the caller's _QhArg back with its result field
 *   set from the library's code (0 success, 1 failure, ...).
 * - QhDeleteAgent returns once the agent's worker has run every queued task;
 *   the deletion callback runs then, on the worker thread.
 */
#ifndef QHLIB_HISTORY_H
#define QHLIB_HISTORY_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _QhArg {
    int32_t agent;  /* the id QhCreateAgent returned */
    uint32_t word;  /* the caller's, handed back unchanged */
    int32_t result; /* the interface result code on the way back */
} _QhArg;

typedef struct _QhSimpleDateTime {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t millisecond;
} _QhSimpleDateTime;

typedef struct _QhSimpleDate {
    int32_t year;
    int32_t month;
    int32_t day;
} _QhSimpleDate;

typedef struct _QhParticipant {
    const wchar_t* name;
    const wchar_t* uri;    /* the participant's id */
    const wchar_t* number; /* the id part of the URI */
    uint8_t type;
} _QhParticipant;

typedef struct _QhGroupArg {
    const wchar_t* id;
    const wchar_t* name;
    uint8_t flag; /* lowest bit: the group's participant type is 6, else 8 */
} _QhGroupArg;

/* A slot of the contact record: a text, or for some kinds a status in its low 8 bits. */
typedef union _QhSlot {
    const wchar_t* text;
    uintptr_t status;
} _QhSlot;

/* Every message record starts with this head. The saves never read the peer. */
#define QH_MESSAGE_HEAD       \
    const wchar_t* messageId; \
    _QhSimpleDateTime time;   \
    const wchar_t* peer

typedef struct _QhContactHistoryMessage {
    QH_MESSAGE_HEAD;
    int32_t kind;
    _QhParticipant sender;
    const _QhParticipant* receivers;
    uint32_t receiverCount;
    _QhSlot slotA;
    _QhSlot slotB;
} _QhContactHistoryMessage;

typedef struct _QhSystemHistoryMessage {
    QH_MESSAGE_HEAD;
    const wchar_t* body;
    const wchar_t* extend;
    uint8_t status;
} _QhSystemHistoryMessage;

typedef struct _QhInviteGroupHistoryMessage {
    QH_MESSAGE_HEAD;
    _QhParticipant sender;
    const _QhParticipant* receivers;
    uint32_t receiverCount;
    const wchar_t* body;
    const wchar_t* extend;
} _QhInviteGroupHistoryMessage;

typedef struct _QhAddBuddyHistoryMessage {
    QH_MESSAGE_HEAD;
    _QhParticipant sender;
    const _QhParticipant* receivers;
    uint32_t receiverCount;
    const wchar_t* text; /* not read by the save */
    uint8_t status;
} _QhAddBuddyHistoryMessage;

typedef struct _QhTransferFilesHistoryMessage {
    QH_MESSAGE_HEAD;
    _QhParticipant sender;
    const _QhParticipant* receivers;
    uint32_t receiverCount;
    const wchar_t* body;
    uint8_t status;
    int32_t kind;
} _QhTransferFilesHistoryMessage;

typedef struct _QhGroupHistoryMessage {
    QH_MESSAGE_HEAD;
    const wchar_t* body;
    const wchar_t* extend;
    _QhParticipant sender;
    const wchar_t* groupId;   /* not read by the save: the group is the _QhGroupArg */
    const wchar_t* groupName; /* not read by the save */
    uint32_t word;            /* 0 in query results */
} _QhGroupHistoryMessage;

typedef struct _QhSelfSmsHistoryMessage {
    QH_MESSAGE_HEAD;
    _QhParticipant participant;
    const wchar_t* body;
    int32_t kind;
} _QhSelfSmsHistoryMessage;

typedef struct _QhDirectSmsHistoryMessage {
    QH_MESSAGE_HEAD;
    _QhParticipant sender;
    const _QhParticipant* receivers;
    uint32_t receiverCount;
    const wchar_t* body;
    uint32_t word; /* not read by the save */
    int32_t kind;
} _QhDirectSmsHistoryMessage;

typedef struct _QhTimedSmsHistoryMessage {
    QH_MESSAGE_HEAD;
    _QhParticipant sender;
    const _QhParticipant* receivers;
    uint32_t receiverCount;
    const wchar_t* body;
    uint32_t word;   /* not read by the save */
    uint32_t status; /* low 8 bits */
} _QhTimedSmsHistoryMessage;

typedef struct _QhGroupEventHistoryMessage {
    QH_MESSAGE_HEAD;
    const wchar_t* groupId;
    const wchar_t* groupName;
    uint32_t word; /* not read by the save */
    uint8_t eventKind;
    const wchar_t* body;
    const wchar_t* extend;
    _QhParticipant sender;
    const _QhParticipant* receivers;
    uint32_t receiverCount;
} _QhGroupEventHistoryMessage;

#undef QH_MESSAGE_HEAD

typedef void (*QhNotifyHook)(void);
typedef void (*QhCompletionCallback)(_QhArg arg);
typedef void (*QhAgentDeleteCallback)(int32_t agent);

enum {
    QH_OK = 0,
    QH_NO_AGENT = -2,
    QH_BAD_ARGUMENT = -5,
};

int32_t QhInit(QhNotifyHook hook);
int32_t QhProcessNotify(void);
int32_t QhCreateAgent(const wchar_t* userId);
int32_t QhDeleteAgent(int32_t agent, QhAgentDeleteCallback callback);
int32_t QhOpenDB(_QhArg arg, const wchar_t* path, QhCompletionCallback callback);
int32_t QhQueryHistoryVersion(int32_t agent, int32_t* version);

int32_t QhSaveContactHistoryMessage(_QhArg arg, _QhContactHistoryMessage message,
                                    QhCompletionCallback callback);
int32_t QhSaveSystemHistoryMessage(_QhArg arg, _QhSystemHistoryMessage message,
                                   QhCompletionCallback callback);
int32_t QhSaveInviteGroupHistoryMessage(_QhArg arg, _QhInviteGroupHistoryMessage message,
                                        QhCompletionCallback callback);
int32_t QhSaveAddBuddyHistoryMessage(_QhArg arg, _QhAddBuddyHistoryMessage message,
                                     QhCompletionCallback callback);
int32_t QhSaveTransferFilesHistoryMessage(_QhArg arg, _QhTransferFilesHistoryMessage message,
                                          QhCompletionCallback callback);
int32_t QhSaveGroupHistoryMessage(_QhArg arg, _QhGroupArg group, _QhGroupHistoryMessage message,
                                  QhCompletionCallback callback);
int32_t QhSaveSelfSmsHistoryMessage(_QhArg arg, _QhSelfSmsHistoryMessage message,
                                    QhCompletionCallback callback);
int32_t QhSaveDirectSmsHistoryMessage(_QhArg arg, _QhDirectSmsHistoryMessage message,
                                      QhCompletionCallback callback);
int32_t QhSaveTimedSmsHistoryMessage(_QhArg arg, _QhTimedSmsHistoryMessage message,
                                     QhCompletionCallback callback);
int32_t QhSaveGroupEventHistoryMessage(_QhArg arg, _QhGroupEventHistoryMessage message,
                                       QhCompletionCallback callback);

#ifdef __cplusplus
}
#endif

#endif /* QHLIB_HISTORY_H */
