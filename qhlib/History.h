/* The history library's flat interface.
 *
 * Contract:
 * - C linkage and C types only; every function is called on the client's one
 *   thread (the agent registry has no lock). Nothing waits for the database:
 *   a function queues its work on the agent's worker and returns.
 * - Return values: 0 queued (or, for the immediate functions, done), -2 no
 *   such agent (nothing queued, no callback will come), -5 an argument was
 *   refused (nothing queued), -6 (saves only) the agent's save queue is full
 *   (nothing queued, no callback will come: the caller refuses or retries
 *   later; the call never waits for room). A null text inside a record reads as empty; a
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

/* ---- query results ----
 * A result record and all it points to is valid only while the query callback
 * runs; texts point into the library's records. The client copies what it
 * keeps. result in the _QhArg is 0, or 1 when a database error cut the read
 * short (the record is then empty). */

typedef struct _QhSmsHistoryMessage {
    QH_MESSAGE_HEAD;
    _QhParticipant sender;
    const _QhParticipant* receivers;
    uint32_t receiverCount;
    const wchar_t* body;
    uint32_t word; /* always 0 */
    int32_t kind;
    uint8_t status;
} _QhSmsHistoryMessage;

#define QH_PAGED_RESULT(Name, Element) \
    typedef struct Name {              \
        uint32_t count;                \
        const Element* items;          \
        int32_t page;                  \
        int32_t pages;                 \
        int32_t pageSize;              \
        int32_t total;                 \
    } Name

QH_PAGED_RESULT(_QhContactHistoryMessageResult, _QhContactHistoryMessage);
QH_PAGED_RESULT(_QhSystemHistoryMessageResult, _QhSystemHistoryMessage);
QH_PAGED_RESULT(_QhInviteGroupHistoryMessageResult, _QhInviteGroupHistoryMessage);
QH_PAGED_RESULT(_QhAddBuddyHistoryMessageResult, _QhAddBuddyHistoryMessage);
QH_PAGED_RESULT(_QhTransferFilesHistoryMessageResult, _QhTransferFilesHistoryMessage);
QH_PAGED_RESULT(_QhGroupHistoryMessageResult, _QhGroupHistoryMessage);
QH_PAGED_RESULT(_QhGroupEventResult, _QhGroupEventHistoryMessage);
QH_PAGED_RESULT(_QhSelfSmsHistoryMessageResult, _QhSelfSmsHistoryMessage);
QH_PAGED_RESULT(_QhSmsHistoryMessageResult, _QhSmsHistoryMessage);

#undef QH_PAGED_RESULT

/* These two carry the pointer first. */
typedef struct _QhGroupArray {
    const _QhGroupArg* items;
    uint32_t count;
} _QhGroupArray;

typedef struct _QhParticipantArray {
    const _QhParticipant* items;
    uint32_t count;
} _QhParticipantArray;

/* A category search row: the head, the kind, then by kind the tail of the
 * transfer (any bit of 0xF0), add-buddy (0x100, 0x200), group-event (0x1000;
 * its event kind is the row's stored kind), invitation (0x8000) or system
 * (0x10000) element. Rows of other kinds carry the head and kind only. */
typedef struct _QhCategoryHistoryMessage {
    QH_MESSAGE_HEAD;
    int32_t kind;
    union {
        struct {
            _QhParticipant sender;
            const _QhParticipant* receivers;
            uint32_t receiverCount;
            const wchar_t* body;
            uint8_t status;
        } transfer;
        struct {
            _QhParticipant sender;
            const _QhParticipant* receivers;
            uint32_t receiverCount;
            const wchar_t* text; /* always null */
            uint8_t status;
        } addBuddy;
        _QhGroupEventHistoryMessage groupEvent;
        struct {
            _QhParticipant sender;
            const _QhParticipant* receivers;
            uint32_t receiverCount;
            const wchar_t* body;
            const wchar_t* extend;
        } invite;
        struct {
            const wchar_t* body;
            const wchar_t* extend;
            uint8_t status;
        } system;
    } tail;
} _QhCategoryHistoryMessage;

typedef struct _QhCategoryHistoryMessageResult {
    uint32_t count;
    const _QhCategoryHistoryMessage* items;
    int32_t page;
    int32_t pages;
    int32_t pageSize;
    int32_t total;
} _QhCategoryHistoryMessageResult;

/* The page around one message: the head, the kind, then by kind the tail of
 * the group (0xF000), system (0x10000) or contact element. */
typedef struct _QhMessageContext {
    QH_MESSAGE_HEAD;
    int32_t kind;
    union {
        struct {
            const wchar_t* body;
            const wchar_t* extend;
            _QhParticipant sender;
            const wchar_t* groupId;
            const wchar_t* groupName;
            uint32_t word;
        } group;
        struct {
            const wchar_t* body;
            const wchar_t* extend;
            uint8_t status;
        } system;
        struct {
            _QhParticipant sender;
            const _QhParticipant* receivers;
            uint32_t receiverCount;
            _QhSlot slotA;
            _QhSlot slotB;
        } contact;
    } tail;
} _QhMessageContext;

/* No total count. */
typedef struct _QhMessageContextResult {
    uint32_t count;
    const _QhMessageContext* items;
    int32_t page;
    int32_t pages;
    int32_t pageSize;
} _QhMessageContextResult;

typedef struct _QhMessageDate {
    _QhSimpleDate date;
    const wchar_t* messageId; /* the newest message of that day */
    const wchar_t* key;
} _QhMessageDate;

typedef struct _QhMessageDateResult {
    uint32_t count;
    const _QhMessageDate* items;
} _QhMessageDateResult;

typedef struct _QhRecentlyContact {
    _QhParticipant participant;
    _QhSimpleDateTime time;
} _QhRecentlyContact;

typedef struct _QhRecentlyContactResult {
    uint32_t count;
    const _QhRecentlyContact* items;
} _QhRecentlyContactResult;

typedef struct _QhRecentlyGroup {
    _QhGroupArg group;
    _QhSimpleDateTime time;
} _QhRecentlyGroup;

typedef struct _QhRecenetlyGroupResult {
    uint32_t count;
    const _QhRecentlyGroup* items;
} _QhRecenetlyGroupResult;

typedef struct _QhRecentlySms {
    int32_t kind;
    _QhSimpleDateTime time;
} _QhRecentlySms;

typedef struct _QhRecentlySmsResult {
    uint32_t count;
    const _QhRecentlySms* items;
} _QhRecentlySmsResult;

#undef QH_MESSAGE_HEAD

/* The synchronous recent-message copies: owned by the caller, every text a
 * separate copy; release with the matching QzFree function. */
typedef struct _QhContactRecentlyHistoryMessage {
    _QhParticipant sender;
    const wchar_t* body;
    const wchar_t* extend;
    _QhSimpleDateTime time;
    int32_t kind;
} _QhContactRecentlyHistoryMessage;

typedef struct _QhGroupRecentlyHistoryMessage {
    _QhParticipant sender;
    const wchar_t* body;
    const wchar_t* extend;
    _QhSimpleDateTime time;
} _QhGroupRecentlyHistoryMessage;

/* items points to _QhContactRecentlyHistoryMessage or
 * _QhGroupRecentlyHistoryMessage elements, by the query that built it. */
typedef struct _QhRecentlyHistoryMessageList {
    int32_t count;
    void* items;
} _QhRecentlyHistoryMessageList;

/* A record to delete: its id and its peer as a query gave it back. */
typedef struct _QhMessageKey {
    const wchar_t* messageId;
    const wchar_t* peer;
} _QhMessageKey;

typedef void (*QhNotifyHook)(void);
typedef void (*QhCompletionCallback)(_QhArg arg);
typedef void (*QhAgentDeleteCallback)(int32_t agent);

typedef void (*QhContactHistoryMessageCallback)(_QhArg arg, _QhContactHistoryMessageResult result);
typedef void (*QhSystemHistoryMessageCallback)(_QhArg arg, _QhSystemHistoryMessageResult result);
typedef void (*QhInviteGroupHistoryMessageCallback)(_QhArg arg,
                                                    _QhInviteGroupHistoryMessageResult result);
typedef void (*QhAddBuddyHistoryMessageCallback)(_QhArg arg,
                                                 _QhAddBuddyHistoryMessageResult result);
typedef void (*QhTransferFilesHistoryMessageCallback)(_QhArg arg,
                                                      _QhTransferFilesHistoryMessageResult result);
typedef void (*QhGroupHistoryMessageCallback)(_QhArg arg, _QhGroupHistoryMessageResult result);
typedef void (*QhGroupEventCallback)(_QhArg arg, _QhGroupEventResult result);
typedef void (*QhSelfSmsHistoryMessageCallback)(_QhArg arg, _QhSelfSmsHistoryMessageResult result);
typedef void (*QhSmsHistoryMessageCallback)(_QhArg arg, _QhSmsHistoryMessageResult result);
typedef void (*QhGroupArrayCallback)(_QhArg arg, _QhGroupArray result);
typedef void (*QhParticipantArrayCallback)(_QhArg arg, _QhParticipantArray result);
typedef void (*QhCategoryHistoryMessageCallback)(_QhArg arg,
                                                 _QhCategoryHistoryMessageResult result);
typedef void (*QhMessageContextCallback)(_QhArg arg, _QhMessageContextResult result);
typedef void (*QhMessageDateCallback)(_QhArg arg, _QhMessageDateResult result);
typedef void (*QhRecentlyContactCallback)(_QhArg arg, _QhRecentlyContactResult result);
typedef void (*QhRecentlyGroupCallback)(_QhArg arg, _QhRecenetlyGroupResult result);
typedef void (*QhRecentlySmsCallback)(_QhArg arg, _QhRecentlySmsResult result);

enum {
    QH_OK = 0,
    QH_NO_AGENT = -2,
    QH_BAD_ARGUMENT = -5,
    QH_QUEUE_FULL = -6,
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

/* ---- paged queries ----
 * -5 (nothing queued, checked before the agent) for a page size of 0 or less,
 * a page index whose rows lie beyond 32 bits, or a null text. A page index of
 * 0 or less, or past the last page, reads the newest page. */
int32_t QhQueryContactHistoryMessage(_QhArg arg, int32_t page, int32_t pageSize,
                                     const wchar_t* contactUri,
                                     QhContactHistoryMessageCallback callback);
/* The page holding the oldest message dated on or after date ("YYYY-MM-DD");
 * the page index is not read. */
int32_t QhQueryContactHistoryMessageByDate(_QhArg arg, int32_t page, int32_t pageSize,
                                           const wchar_t* contactUri,
                                           QhContactHistoryMessageCallback callback,
                                           const wchar_t* date);
int32_t QhQuerySystemHistoryMessage(_QhArg arg, int32_t page, int32_t pageSize,
                                    QhSystemHistoryMessageCallback callback);
int32_t QhQueryInviteGroupHistoryMessage(_QhArg arg, int32_t page, int32_t pageSize,
                                         QhInviteGroupHistoryMessageCallback callback);
int32_t QhQueryAddBuddyHistoryMessage(_QhArg arg, int32_t page, int32_t pageSize,
                                      QhAddBuddyHistoryMessageCallback callback);
int32_t QhQueryTransferFilesHistoryMessage(_QhArg arg, int32_t page, int32_t pageSize,
                                           QhTransferFilesHistoryMessageCallback callback);
int32_t QhQueryGroupHistoryMessage(_QhArg arg, int32_t page, int32_t pageSize,
                                   const wchar_t* groupUri, QhGroupHistoryMessageCallback callback);
int32_t QhQueryGroupEventHistoryMessage(_QhArg arg, int32_t page, int32_t pageSize,
                                        QhGroupEventCallback callback);
int32_t QhQuerySelfSmsHistoryMessage(_QhArg arg, int32_t page, int32_t pageSize,
                                     QhSelfSmsHistoryMessageCallback callback);
/* Newest first. */
int32_t QhQueryCurrentUserSendSmsHistoryMessage(_QhArg arg, int32_t page, int32_t pageSize,
                                                int32_t mask, QhSmsHistoryMessageCallback callback);
int32_t QhQuerySmsHistoryMessage(_QhArg arg, const wchar_t* peer, int32_t page, int32_t pageSize,
                                 int32_t mask, QhSmsHistoryMessageCallback callback);
int32_t QhQueryHistoryGroupInfo(_QhArg arg, QhGroupArrayCallback callback);
int32_t QhQueryHistoryContactInfo(_QhArg arg, QhParticipantArrayCallback callback);

/* ---- contexts, days and recent lists ----
 * A context is the page (count rows a page) that holds the message. -5 for a
 * count of 0 or one past 32-bit signed, or a null text. */
int32_t QhQueryMessageContext(_QhArg arg, const wchar_t* messageId, uint32_t count,
                              QhMessageContextCallback callback);
int32_t QhQueryMessageContextByID(_QhArg arg, const wchar_t* messageId, const wchar_t* peer,
                                  uint32_t count, QhMessageContextCallback callback);
int32_t QhQuerySmsHistoryMessageContext(_QhArg arg, const wchar_t* messageId, const wchar_t* peer,
                                        uint32_t count, QhSmsHistoryMessageCallback callback);
int32_t QhQueryGroupEventContext(_QhArg arg, const wchar_t* eventId, const wchar_t* second,
                                 uint32_t count, QhGroupEventCallback callback);
/* Days ascending, one entry a day. */
int32_t QhQueryContactMessageDates(_QhArg arg, const wchar_t* contactUri,
                                   QhMessageDateCallback callback);
int32_t QhQueryGroupMessageDates(_QhArg arg, const wchar_t* groupUri,
                                 QhMessageDateCallback callback);
int32_t QhQuerySmsHistoryMessageDates(_QhArg arg, const wchar_t* peer, int32_t mask,
                                      QhMessageDateCallback callback);
int32_t QhQuerySystemMessageDates(_QhArg arg, QhMessageDateCallback callback);
int32_t QhQueryInviteGroupMessageDates(_QhArg arg, QhMessageDateCallback callback);
int32_t QhQueryAddBuddyMessageDates(_QhArg arg, QhMessageDateCallback callback);
int32_t QhQueryTransferFilesMessageDates(_QhArg arg, QhMessageDateCallback callback);
int32_t QhQueryGroupEventDates(_QhArg arg, QhMessageDateCallback callback);
int32_t QhQuerySelfSmsMessageDates(_QhArg arg, QhMessageDateCallback callback);
int32_t QhQueryRecentlyContactInfo(_QhArg arg, uint32_t count, QhRecentlyContactCallback callback);
int32_t QhQueryRecentlySmsContactInfo(_QhArg arg, uint32_t count, int32_t mask, uint8_t type,
                                      QhRecentlyContactCallback callback);
int32_t QhQueryRecentlyGroupInfo(_QhArg arg, uint32_t count, QhRecentlyGroupCallback callback);
int32_t QhQueryRecentlySmstime(_QhArg arg, QhRecentlySmsCallback callback);
int32_t QhQueryRecentlyCategorytime(_QhArg arg, QhRecentlySmsCallback callback);

/* ---- recent messages (synchronous, on the caller's thread) ----
 * The newest count messages with the peer or in the group, oldest first;
 * null for an unknown agent, a null text or no message. */
_QhRecentlyHistoryMessageList* QhQueryContactRecentlyHistoryMessage(int32_t agent,
                                                                    const wchar_t* contactUri,
                                                                    uint32_t count);
_QhRecentlyHistoryMessageList* QhQueryGroupRecentlyHistoryMessage(int32_t agent,
                                                                  const wchar_t* groupUri,
                                                                  uint32_t count);
void QzFreeContactRecentlyHistoryMessage(_QhRecentlyHistoryMessageList* list);
void QzFreeGroupRecentlyHistoryMessage(_QhRecentlyHistoryMessageList* list);

/* ---- keyword searches ----
 * The keyword matches as a literal substring of the body (the kind searches
 * also the extend text); Latin letters match without regard to case. date,
 * when not null, keeps messages of later days only. -5 (nothing queued) for
 * a bad page as for the paged queries, a null keyword, or a null URI array
 * with a non-zero count; an empty URI list finds nothing. */
int32_t QhSearchContactsHistoryMessage(_QhArg arg, int32_t page, int32_t pageSize,
                                       uint32_t uriCount, const wchar_t* const* uris,
                                       const wchar_t* keyword, const _QhSimpleDate* date,
                                       QhContactHistoryMessageCallback callback);
int32_t QhSearchGroupHistoryMessage(_QhArg arg, uint32_t uriCount, const wchar_t* const* uris,
                                    int32_t page, int32_t pageSize, const wchar_t* keyword,
                                    const _QhSimpleDate* date,
                                    QhGroupHistoryMessageCallback callback);
int32_t QhSearchSystemHistroyMessage(_QhArg arg, int32_t page, int32_t pageSize,
                                     const wchar_t* keyword, const _QhSimpleDate* date,
                                     QhSystemHistoryMessageCallback callback);
int32_t QhSearchInviteGroupHistroyMessage(_QhArg arg, int32_t page, int32_t pageSize,
                                          const wchar_t* keyword, const _QhSimpleDate* date,
                                          QhInviteGroupHistoryMessageCallback callback);
int32_t QhSearchAddBuddyHistroyMessage(_QhArg arg, int32_t page, int32_t pageSize,
                                       const wchar_t* keyword, const _QhSimpleDate* date,
                                       QhAddBuddyHistoryMessageCallback callback);
int32_t QhSearchTransferFilesHistoryMessage(_QhArg arg, int32_t page, int32_t pageSize,
                                            const wchar_t* keyword, const _QhSimpleDate* date,
                                            QhTransferFilesHistoryMessageCallback callback);
int32_t QhSearchCategoryHistoryMessage(_QhArg arg, int32_t page, int32_t pageSize,
                                       const wchar_t* keyword, const _QhSimpleDate* date,
                                       QhCategoryHistoryMessageCallback callback);
int32_t QhSearchSelfSmsHistoryMessage(_QhArg arg, int32_t page, int32_t pageSize,
                                      const wchar_t* keyword, const _QhSimpleDate* date,
                                      QhSelfSmsHistoryMessageCallback callback);
/* -5 also when the mask has no bit of 0x700000C. */
int32_t QhSearchSmsHistoryMessage(_QhArg arg, int32_t page, int32_t pageSize, uint32_t uriCount,
                                  const wchar_t* const* uris, const wchar_t* keyword,
                                  const _QhSimpleDate* date, int32_t mask,
                                  QhSmsHistoryMessageCallback callback);
int32_t QhSearchGroupEventHistoryMessage(_QhArg arg, int32_t page, int32_t pageSize,
                                         const wchar_t* keyword, const _QhSimpleDate* date,
                                         QhGroupEventCallback callback);

/* ---- deletions ----
 * Completion result 0 when the deletion ran to its end, 1 when a database
 * error stopped it (a list deletion then leaves the file as it was). The
 * recent-message cache loses the same messages. -5 (nothing queued) for a
 * null array with a non-zero count or a null text in it. */
int32_t QhDeleteContactsHistoryMessage(_QhArg arg, uint32_t uriCount, const wchar_t* const* uris,
                                       QhCompletionCallback callback);
/* The direct SMS exchanged with these peers (kinds 0x1000000 and 0x2000000). */
int32_t QhDeleteDirectSmsHistoryMessage(_QhArg arg, uint32_t uriCount, const wchar_t* const* uris,
                                        QhCompletionCallback callback);
int32_t QhDeleteGroupHistoryMessage(_QhArg arg, uint32_t uriCount, const wchar_t* const* uris,
                                    QhCompletionCallback callback);
int32_t QhDeleteSelfSmsHistoryMessage(_QhArg arg, QhCompletionCallback callback);
int32_t QhDeleteCurrentUserSendSmsHistoryMessage(_QhArg arg, uint32_t idCount,
                                                 const wchar_t* const* ids,
                                                 QhCompletionCallback callback);
/* -5 also when the mask has no bit of 0x700000C. */
int32_t QhDeleteContactSmsHistoryMessage(_QhArg arg, uint32_t peerCount,
                                         const wchar_t* const* peers, int32_t mask,
                                         QhCompletionCallback callback);
/* -5 for a count of 0 or a null array. */
int32_t QhDeleteHistoryMessage(_QhArg arg, uint32_t count, const _QhMessageKey* keys,
                               QhCompletionCallback callback);
/* Kind 0 rows are none of a mask's kinds and stay. */
int32_t QhClearHistoryMessage(_QhArg arg, int32_t mask, QhCompletionCallback callback);
int32_t QhClearAllHistoryMessage(_QhArg arg, QhCompletionCallback callback);
int32_t QhDeleteGroupEventHistoryMessage(_QhArg arg, QhCompletionCallback callback);
/* Immediate: a running contact or group deletion stops after its current
 * element; -2 for an unknown agent. */
int32_t QhAbortDeleteHistoryMessage(int32_t agent);

/* ---- export and import ----
 * The database copy, the import of another history file and the text export
 * run on the agent's worker, one at a time, and report once through their
 * callback inside QhProcessNotify. -5 (checked before the agent, nothing
 * queued) for a null path or folder, an export value of 0, a null array with
 * a non-zero count or a null text in one.
 *
 * Export callback results: 0 done, 999 failed (text: the reason, UTF-8),
 * 102 suspended (resumable), 103 cancelled, 8 the folder cannot be made. The
 * text is empty unless the result is 999 and is valid only during the call.
 * Import completion results: 0 done, 1 the own file refused the rows, 10 the
 * own file is not open, 12 not a readable history file (also the own file),
 * 13 made by a newer version, 100 suspended (resumable), 101 cancelled.
 *
 * The database copy never replaces the history file or its cache and goes to
 * a temporary file renamed over the target, so a failed copy keeps an old
 * target. Text files are UTF-8 with one byte-order mark, CRLF after every
 * line; a file appears under its name only once complete, never replacing
 * one (Name.txt, then Name(1).txt). */
typedef struct _QhImportProgress {
    int32_t stage; /* 0 none, 2 messages, 3 group messages, 4 SMS, 5 group events */
    int32_t done;  /* rows merged so far */
    int32_t total; /* rows to merge */
} _QhImportProgress;

typedef void (*QhExportCallback)(_QhArg arg, const char* text);
/* The base name of each text file as it is started. */
typedef void (*QhExportToTxtSignal)(const wchar_t* name);

/* Section flags of the text export: one byte each, lowest bit counts. */
#define QH_EXPORT_SYSTEM 0x1u
#define QH_EXPORT_ADD_BUDDY 0x100u
#define QH_EXPORT_FILE_TRANSFER 0x10000u
#define QH_EXPORT_GROUP_EVENT 0x1000000u

int32_t QhExportHistoryToQdb(_QhArg arg, const wchar_t* path, QhExportCallback callback);
int32_t QhImportHistoryFromQdb(_QhArg arg, const wchar_t* path, QhCompletionCallback callback);
/* One file per contact, group and SMS peer, plus the chosen sections, into
 * folder (created when missing). Flags: lowest bit counts. */
int32_t QhExportHistoryToTxt(_QhArg arg, uint8_t ownSms, const _QhParticipant* contacts,
                             uint32_t contactCount, const _QhGroupArg* groups, uint32_t groupCount,
                             uint32_t directSmsCount, const wchar_t* const* directSmsPeers,
                             uint32_t timedSmsCount, const wchar_t* const* timedSmsPeers,
                             uint32_t mmsCount, const wchar_t* const* mmsPeers,
                             uint32_t massSmsCount, const wchar_t* const* massSmsPeers,
                             uint32_t sections, const wchar_t* folder, int32_t value,
                             QhExportCallback callback);
/* Immediate, on the caller's thread; -2 for an unknown agent. */
int32_t QhSetImportNumsperTask(int32_t agent, uint32_t rowsPerStep);
/* The running text export stops after its current file and reports 102. */
int32_t QhExportSupsend(int32_t agent);
/* Lowest bit of cancelElseResume set: cancel (103, once); clear: resume a
 * suspended export at its next file. */
int32_t QhExportCancel(int32_t agent, uint8_t cancelElseResume);
int32_t QhImportSupsend(int32_t agent);
/* As QhExportCancel, for the import (101 once, or resume). */
int32_t QhImportCancel(int32_t agent, uint8_t cancelElseResume);
/* All zero for an unknown agent. */
_QhImportProgress QhQueryImportProgress(int32_t agent);
/* Replaces the earlier function; a null one registers nothing. */
int32_t QhRegisterExportToTxtSignal(int32_t agent, QhExportToTxtSignal signal);

#ifdef __cplusplus
}
#endif

#endif /* QHLIB_HISTORY_H */
