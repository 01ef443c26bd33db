// The flat interface's queries: argument checks, the queued store reads and
// the converters that hand C result records to the client's callbacks.
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "qhlib/History.h"
#include "qhlib/HistoryManager.h"

using qhistroy::_GroupEvent;
using qhistroy::_Message;
using qhistroy::_Participant;
using qhistroy::CDBThreadCache;
using qhistroy::CFramework;
using qhistroy::CHistoryManager;
using qhistroy::CSession;
using qhistroy::DateList;
using qhistroy::GroupEventPtr;
using qhistroy::MessagePtr;
using qhistroy::ParticipantPtr;
using qhistroy::QueryGroupEventResult;
using qhistroy::QueryMessageResult;

namespace {

// Carries a client's call from the C interface to the session's history manager and carries the
// answer back. A callback query goes through OnManager, which finds the manager of the agent and
// hands it the query with a delivery function; that function later builds a C record from the
// library's result and calls the client. Pointers in such a record borrow from the result and from
// arrays local to the delivery, so they end with the callback. The two recent-message calls
// instead return a heap list of copied texts, which the client gives back to the matching free
// function.
CHistoryManager* FindManager(int32_t agent) {
    std::shared_ptr<CSession> session;
    if (!CFramework::Instance().TryGetSession(agent, session)) return nullptr;
    return session->GetHistoryManager();
}

// Every entry point rejects its arguments before looking for the session, so a
// bad call reports QH_BAD_ARGUMENT even when the agent is gone too.
template <typename Begin>
int32_t OnManager(_QhArg arg, bool badArgument, Begin&& begin) {
    if (badArgument) return QH_BAD_ARGUMENT;
    CHistoryManager* manager = FindManager(arg.agent);
    if (!manager) return QH_NO_AGENT;
    // begin runs here, at most once, before OnManager returns. That is why callers may pass
    // lambdas that capture their parameters by reference and move the load out of them; what the
    // manager keeps for later, such as the delivery function, must hold its own copies.
    begin(*manager);
    // QH_OK says that the query was handed to the manager, not that anything was read. A failed
    // read is reported later, in arg.result of the callback.
    return QH_OK;
}

// A page request the store can read: at least one row a page, and the rows
// before the requested page countable in 32 bits.
bool PageReadable(int32_t page, int32_t pageSize) {
    if (pageSize <= 0) return false;
    // The product is formed in 64 bits, since in 32 bits it could overflow before the comparison.
    // With a page size of 100, page 21474836 gives 2147483600 and passes, while page 21474837
    // gives 2147483700, above 2147483647, and is refused.
    return static_cast<int64_t>(page) * pageSize <= std::numeric_limits<int32_t>::max();
}

// Builds a view, not a copy: the pointers belong to the participant's strings and hold while that
// participant lives unchanged. A null participant gives a zeroed record, so a null name means
// there was no participant, whereas an empty name still comes as a pointer to empty text.
_QhParticipant ConvertPartcipantToInterface(const ParticipantPtr& p) {
    _QhParticipant out{};
    if (!p) return out;
    out.name = p->name.c_str();
    out.uri = p->id.c_str();
    out.number = p->number.c_str();
    out.type = static_cast<uint8_t>(p->type);
    return out;
}

// Receivers arrays built for one result; released after the callback.
class Arrays {
public:
    // Returns the message's receivers as one C array and sets count to its length; a message
    // without receivers gives null and 0. A null receiver still takes a place, as a zeroed record,
    // so count equals the number of receivers in the message.
    const _QhParticipant* Receivers(const _Message& m, uint32_t& count) {
        count = 0;
        if (m.receivers.empty()) return nullptr;
        m_arrays.emplace_back(new _QhParticipant[m.receivers.size()]);
        _QhParticipant* out = m_arrays.back().get();
        for (const auto& r : m.receivers) out[count++] = ConvertPartcipantToInterface(r);
        return out;
    }

private:
    // Growing the vector moves the unique_ptr handles but not the arrays they own, so pointers
    // already stored in earlier elements stay valid while later messages add theirs. The object
    // must outlive the callback, because those elements point into it.
    std::vector<std::unique_ptr<_QhParticipant[]>> m_arrays;
};

// Fills the fields that the message records share. The id and the peer are borrowed from the
// message's strings, so the message has to stay alive as long as the record is read.
template <class E>
void Head(E& e, const _Message& m) {
    e.messageId = m.id.c_str();
    e.time = m.time;
    e.peer = m.peer.c_str();
}

// Goes through uint8_t first so that the slot receives a value from 0 to 255 with its upper bits
// clear. A status of -1 becomes 255 instead of spreading over the whole pointer-wide integer.
uintptr_t Status(const _Message& m) { return static_cast<uint8_t>(m.status); }

// True when kind has no bit outside mask: 0x3 lies within 0xF, but 0x13 does not, because 0x10
// remains. Kind 0 lies within any mask, so it takes the first text branch of
// ConvertMessageToInterfaceContact.
bool Within(int kind, int mask) { return (kind & ~mask) == 0; }

// The kind decides whether a slot holds a text pointer or a status number, so a reader has to look
// at kind before touching slotA or slotB. A new kind needs a branch here and also a place in the
// condition list of ConvertMessageContext, or context results will leave its tail empty.
void ConvertMessageToInterfaceContact(const _Message& m, _QhContactHistoryMessage& e,
                                      Arrays& arrays) {
    Head(e, m);
    e.kind = m.kind;
    const int k = m.kind;
    bool parties = true;
    if (Within(k, 0xF) || k == 0x20000 || Within(k, 0xF000000)) {
        e.slotA.text = m.body.c_str();
        e.slotB.text = m.extend.c_str();
    } else if (k & 0xF0) {
        // Unlike the Within tests, a single bit of 0xF0 is enough here, even next to other bits:
        // kind 0x110 takes this branch because 0x110 & 0xF0 is 0x10.
        e.slotA.text = m.body.c_str();
        e.slotB.status = Status(m);
    } else if (k == 0x100 || k == 0x200) {
        // The comparison is exact, so a combined 0x300 does not come here. These kinds hand over
        // no text, and slotA keeps the zero of the new element.
        e.slotB.status = Status(m);
    } else if (k == 0x8000) {
        e.slotA.text = m.body.c_str();
        e.slotB.text = m.extend.c_str();
    } else if (k == 0x100000 || k == 0x400000) {
        // The slots trade places compared with the 0xF0 kinds: the status is in slotA and the text
        // in slotB. A reader that took slotA for text here would use a small number as an address.
        e.slotA.status = Status(m);
        e.slotB.text = m.body.c_str();
    } else if (k == 0x200000) {
        e.slotA.text = m.body.c_str();
    } else {
        // Kinds without a branch, such as 0xF000 and 0x10000, get just the head and the kind.
        // Their slots, sender and receivers keep the zeros of the new element.
        parties = false;
    }
    if (parties) {
        e.sender = ConvertPartcipantToInterface(m.sender);
        e.receivers = arrays.Receivers(m, e.receiverCount);
    }
}

// The Arrays parameter goes unused but has to stay, because DeliverPaged calls its fill function
// with message, element and arrays. Sender and receivers are not handed over for these messages.
void ConvertMessageToInterfaceSystem(const _Message& m, _QhSystemHistoryMessage& e, Arrays&) {
    Head(e, m);
    e.body = m.body.c_str();
    e.extend = m.extend.c_str();
    e.status = static_cast<uint8_t>(m.status);
}

void ConvertMessageToInterfaceInviteGroup(const _Message& m, _QhInviteGroupHistoryMessage& e,
                                          Arrays& arrays) {
    Head(e, m);
    e.sender = ConvertPartcipantToInterface(m.sender);
    e.receivers = arrays.Receivers(m, e.receiverCount);
    e.body = m.body.c_str();
    e.extend = m.extend.c_str();
}

// Neither the body nor the kind is handed over, although the 0x300 queries that use this converter
// admit both 0x100 and 0x200.
void ConvertMessageToInterfaceAddBuddy(const _Message& m, _QhAddBuddyHistoryMessage& e,
                                       Arrays& arrays) {
    Head(e, m);
    e.sender = ConvertPartcipantToInterface(m.sender);
    e.receivers = arrays.Receivers(m, e.receiverCount);
    e.status = static_cast<uint8_t>(m.status);
}

// Hands over the kind as well, because the 0xF0 mask of the queries that use this converter admits
// more than one kind and the client could not tell them apart otherwise.
void ConvertMessageToInterfaceTransferfile(const _Message& m, _QhTransferFilesHistoryMessage& e,
                                           Arrays& arrays) {
    Head(e, m);
    e.sender = ConvertPartcipantToInterface(m.sender);
    e.receivers = arrays.Receivers(m, e.receiverCount);
    e.body = m.body.c_str();
    e.status = static_cast<uint8_t>(m.status);
    e.kind = m.kind;
}

void ConvertMessageToInterfaceGroup(const _Message& m, _QhGroupHistoryMessage& e, Arrays&) {
    Head(e, m);
    e.body = m.body.c_str();
    e.extend = m.extend.c_str();
    e.sender = ConvertPartcipantToInterface(m.sender);
    // For a group message the group is taken from the first receiver, and any further receivers
    // are ignored. With no receivers, or a null first one, groupId and groupName stay null from
    // the zeroed element.
    if (!m.receivers.empty() && m.receivers.front()) {
        e.groupId = m.receivers.front()->id.c_str();
        e.groupName = m.receivers.front()->name.c_str();
    }
    e.word = 0;
}

// Group events hold their group in a field of its own, so the receivers are delivered in full,
// unlike in ConvertMessageToInterfaceGroup, where the first one supplies the group. eventKind
// keeps the low byte of kind: 0x102 would arrive as 2.
void ConvertMessageToInterfaceGroupEvent(const _GroupEvent& m, _QhGroupEventHistoryMessage& e,
                                         Arrays& arrays) {
    Head(e, m);
    if (m.group) {
        e.groupId = m.group->id.c_str();
        e.groupName = m.group->name.c_str();
    }
    e.word = 0;
    e.eventKind = static_cast<uint8_t>(m.kind);
    e.body = m.body.c_str();
    e.extend = m.extend.c_str();
    e.sender = ConvertPartcipantToInterface(m.sender);
    e.receivers = arrays.Receivers(m, e.receiverCount);
}

// The sender is the one party handed over, under the name participant; receivers and status are
// left out.
void ConvertSelfSms(const _Message& m, _QhSelfSmsHistoryMessage& e, Arrays&) {
    Head(e, m);
    e.participant = ConvertPartcipantToInterface(m.sender);
    e.body = m.body.c_str();
    e.kind = m.kind;
}

void ConvertSms(const _Message& m, _QhSmsHistoryMessage& e, Arrays& arrays) {
    Head(e, m);
    e.sender = ConvertPartcipantToInterface(m.sender);
    e.receivers = arrays.Receivers(m, e.receiverCount);
    e.body = m.body.c_str();
    e.word = 0;
    e.kind = m.kind;
    e.status = static_cast<uint8_t>(m.status);
}

// The one shape of every paged converter: build, call, release.
template <class CResult, class Element, class LibResult, class Callback, class Fill>
void DeliverPaged(_QhArg arg, Callback callback, const LibResult& result, Fill fill) {
    // A null callback is not refused when the query is made. The read is still queued, and its
    // result is dropped here.
    if (!callback) return;
    CResult out{};
    out.page = result.page;
    out.pages = result.pages;
    out.pageSize = result.pageSize;
    out.total = result.total;
    // items and arrays are locals, so they are destroyed after the callback has returned. A client
    // that wants to keep anything from the record has to copy it during the call.
    std::unique_ptr<Element[]> items;
    Arrays arrays;
    if (!result.items.empty()) {
        // The trailing parentheses zero the elements. The fill functions count on that, since they
        // leave fields untouched for a missing group or for a kind without a branch.
        items.reset(new Element[result.items.size()]());
        for (size_t i = 0; i < result.items.size(); ++i) fill(*result.items[i], items[i], arrays);
        out.items = items.get();
        out.count = static_cast<uint32_t>(result.items.size());
    }
    // arg came by value, so the result is set on a copy of what the client passed. A failed read
    // still reaches the callback, with result 1 and whatever page figures and items the record
    // holds; an empty page arrives with null items and count 0.
    arg.result = result.failed ? 1 : 0;
    callback(arg, out);
}

// Packs the callback and a fill function into the delivery function that the manager takes for
// message queries. arg is captured by value because the client's call may have returned long
// before delivery. The result is held by shared pointer during the call, which keeps the borrowed
// strings alive.
template <class CResult, class Element, class Callback, class Fill>
qhistroy::MessageResultFunction MessageConverter(_QhArg arg, Callback callback, Fill fill) {
    return [arg, callback, fill](const std::shared_ptr<QueryMessageResult>& r) {
        DeliverPaged<CResult, Element>(arg, callback, *r, fill);
    };
}

// A context window can mix kinds, so the record has a common head and a tail whose filled member
// depends on the kind. The client has to read kind first and then only the member that goes with
// it.
void ConvertMessageContext(const _Message& m, _QhMessageContext& e, Arrays& arrays) {
    Head(e, m);
    e.kind = m.kind;
    const int k = m.kind;
    // Goes through a temporary group record so that the rule of taking the group from the first
    // receiver stays in one function. The pointers copied from g lead to the message's strings,
    // not into g, so they stay usable after g is gone.
    if (k == 0xF000) {
        _QhGroupHistoryMessage g{};
        ConvertMessageToInterfaceGroup(m, g, arrays);
        e.tail.group.body = g.body;
        e.tail.group.extend = g.extend;
        e.tail.group.sender = g.sender;
        e.tail.group.groupId = g.groupId;
        e.tail.group.groupName = g.groupName;
        e.tail.group.word = 0;
    } else if (k == 0x10000) {
        e.tail.system.body = m.body.c_str();
        e.tail.system.extend = m.extend.c_str();
        e.tail.system.status = static_cast<uint8_t>(m.status);
    } else if (Within(k, 0xF) || k == 0x20000 || Within(k, 0xF000000) || (k & 0xF0) || k == 0x100 ||
               k == 0x200 || k == 0x8000 || k == 0x100000 || k == 0x400000 || k == 0x200000) {
        // The temporary record reuses the slot rules of the contact converter. The receivers array
        // belongs to arrays, not to c, so copying the pointer and the count is enough.
        _QhContactHistoryMessage c{};
        ConvertMessageToInterfaceContact(m, c, arrays);
        e.tail.contact.sender = c.sender;
        e.tail.contact.receivers = c.receivers;
        e.tail.contact.receiverCount = c.receiverCount;
        e.tail.contact.slotA = c.slotA;
        // The contact converter puts nothing in slotB for kind 0x200000, so the tail's slotB is
        // left as the zeroed element has it.
        if (k != 0x200000) e.tail.contact.slotB = c.slotB;
    }
}

// A list result (count and array) built from the library's list.
template <class CResult, class Element, class Callback, class List, class Fill>
void DeliverList(_QhArg arg, Callback callback, const List& list, bool failed, Fill fill) {
    // Follows the same lifetime and failure rules as DeliverPaged, but without page figures. The
    // fill function gets no Arrays here, so it can borrow strings from the list but has nowhere to
    // put a receivers array.
    if (!callback) return;
    CResult out{};
    std::unique_ptr<Element[]> items;
    if (!list.empty()) {
        items.reset(new Element[list.size()]());
        for (size_t i = 0; i < list.size(); ++i) fill(list[i], items[i]);
        out.items = items.get();
        out.count = static_cast<uint32_t>(list.size());
    }
    arg.result = failed ? 1 : 0;
    callback(arg, out);
}

using DateResultPtr = std::shared_ptr<CHistoryManager::DateResult>;

void FillDate(const qhistroy::DayEntry& d, _QhMessageDate& e) {
    e.date = d.date;
    e.messageId = d.messageId.c_str();
    e.key = d.key.c_str();
}

// The flag given to OnManager is false because the callers that take text check it first. When the
// agent has no session, load is dropped without being run and the client gets QH_NO_AGENT with no
// callback.
int32_t QueueDates(_QhArg arg, QhMessageDateCallback callback,
                   std::function<bool(qhistroy::CDBThreadCache&, qhistroy::DateList&)> load) {
    return OnManager(arg, false, [&](CHistoryManager& manager) {
        manager.BeginQueryDates(std::move(load), [arg, callback](const DateResultPtr& r) {
            DeliverList<_QhMessageDateResult, _QhMessageDate>(arg, callback, r->items, r->failed,
                                                              FillDate);
        });
    });
}

// The array views point into the result's strings, so they are only handed out
// for the length of the callback.
template <typename CArray, typename Item, typename Callback, typename Source, typename Convert>
void DeliverArray(_QhArg arg, Callback callback, const Source& source, bool failed,
                  Convert convert) {
    if (!callback) return;
    std::vector<Item> items;
    // Both this loop and the convert lambdas take the item by reference. With a copy, the c_str
    // pointers in the converted record would dangle as soon as that copy was destroyed.
    for (const auto& s : source) items.push_back(convert(s));
    // data() is read after the last push_back, since a growing vector moves its elements and would
    // leave an earlier pointer behind. An empty source gives a null pointer and count 0.
    CArray out{items.empty() ? nullptr : items.data(), static_cast<uint32_t>(items.size())};
    arg.result = failed ? 1 : 0;
    callback(arg, out);
}

// The callers cast the count to int afterwards. 0x7FFFFFFF is the largest value that keeps its
// sign in that cast; 0x80000000 would turn negative.
bool CountReadable(uint32_t count) { return count > 0 && count <= 0x7FFFFFFFu; }

}  // namespace

extern "C" {

int32_t QhQueryContactHistoryMessage(_QhArg arg, int32_t page, int32_t pageSize,
                                     const wchar_t* contactUri,
                                     QhContactHistoryMessageCallback callback) {
    return OnManager(
        arg, !PageReadable(page, pageSize) || !contactUri, [&](CHistoryManager& manager) {
            manager.BeginQueryContactMessage(
                contactUri, page, pageSize,
                MessageConverter<_QhContactHistoryMessageResult, _QhContactHistoryMessage>(
                    arg, callback, ConvertMessageToInterfaceContact));
        });
}

int32_t QhQueryContactHistoryMessageByDate(_QhArg arg, int32_t page, int32_t pageSize,
                                           const wchar_t* contactUri,
                                           QhContactHistoryMessageCallback callback,
                                           const wchar_t* date) {
    return OnManager(arg, pageSize <= 0 || !contactUri || !date, [&](CHistoryManager& manager) {
        manager.BeginQueryContactMessagebyDate(
            contactUri, page, pageSize, date,
            MessageConverter<_QhContactHistoryMessageResult, _QhContactHistoryMessage>(
                arg, callback, ConvertMessageToInterfaceContact));
    });
}

// Defines one exported query for a fixed set of kinds. Mask says which kinds are asked for, and
// Convert has to be able to express them in Element. CResult, Element and Callback belong
// together; a wrong mix does not compile.
#define QH_TYPE_QUERY(Function, Mask, CResult, Element, Callback, Convert)                         \
    int32_t Function(_QhArg arg, int32_t page, int32_t pageSize, Callback callback) {              \
        return OnManager(arg, !PageReadable(page, pageSize), [&](CHistoryManager& manager) {       \
            manager.BeginQueryMessageByType(                                                       \
                Mask, page, pageSize, MessageConverter<CResult, Element>(arg, callback, Convert)); \
        });                                                                                        \
    }

// 0x300 joins the kinds 0x100 and 0x200, and 0xF0 joins four bits, so these two queries can bring
// several kinds on one page. The same masks stand in QH_TYPE_DATES and QH_TYPE_SEARCH; change them
// together, or the dates and searches no longer match the pages.
QH_TYPE_QUERY(QhQuerySystemHistoryMessage, 0x10000, _QhSystemHistoryMessageResult,
              _QhSystemHistoryMessage, QhSystemHistoryMessageCallback,
              ConvertMessageToInterfaceSystem)
QH_TYPE_QUERY(QhQueryInviteGroupHistoryMessage, 0x8000, _QhInviteGroupHistoryMessageResult,
              _QhInviteGroupHistoryMessage, QhInviteGroupHistoryMessageCallback,
              ConvertMessageToInterfaceInviteGroup)
QH_TYPE_QUERY(QhQueryAddBuddyHistoryMessage, 0x300, _QhAddBuddyHistoryMessageResult,
              _QhAddBuddyHistoryMessage, QhAddBuddyHistoryMessageCallback,
              ConvertMessageToInterfaceAddBuddy)
QH_TYPE_QUERY(QhQueryTransferFilesHistoryMessage, 0xF0, _QhTransferFilesHistoryMessageResult,
              _QhTransferFilesHistoryMessage, QhTransferFilesHistoryMessageCallback,
              ConvertMessageToInterfaceTransferfile)

#undef QH_TYPE_QUERY

int32_t QhQueryGroupHistoryMessage(_QhArg arg, int32_t page, int32_t pageSize,
                                   const wchar_t* groupUri,
                                   QhGroupHistoryMessageCallback callback) {
    return OnManager(arg, !PageReadable(page, pageSize) || !groupUri,
                     [&](CHistoryManager& manager) {
                         manager.BeginQueryGroupMessage(
                             groupUri, page, pageSize,
                             MessageConverter<_QhGroupHistoryMessageResult, _QhGroupHistoryMessage>(
                                 arg, callback, ConvertMessageToInterfaceGroup));
                     });
}

int32_t QhQueryGroupEventHistoryMessage(_QhArg arg, int32_t page, int32_t pageSize,
                                        QhGroupEventCallback callback) {
    return OnManager(arg, !PageReadable(page, pageSize), [&](CHistoryManager& manager) {
        manager.BeginQueryGroupEventMessage(
            page, pageSize, [arg, callback](const std::shared_ptr<QueryGroupEventResult>& r) {
                // MessageConverter is tied to QueryMessageResult, while this result holds
                // _GroupEvent items. That is why the group event queries call DeliverPaged from a
                // lambda of their own.
                DeliverPaged<_QhGroupEventResult, _QhGroupEventHistoryMessage>(
                    arg, callback, *r,
                    [](const _GroupEvent& m, _QhGroupEventHistoryMessage& e, Arrays& a) {
                        ConvertMessageToInterfaceGroupEvent(m, e, a);
                    });
            });
    });
}

int32_t QhQuerySelfSmsHistoryMessage(_QhArg arg, int32_t page, int32_t pageSize,
                                     QhSelfSmsHistoryMessageCallback callback) {
    return OnManager(arg, !PageReadable(page, pageSize), [&](CHistoryManager& manager) {
        manager.BeginQueryCurrentUserMessage(
            page, pageSize,
            MessageConverter<_QhSelfSmsHistoryMessageResult, _QhSelfSmsHistoryMessage>(
                arg, callback, ConvertSelfSms));
    });
}

// The manager takes the mask ahead of page and page size, while this function takes it after them.
// All three are plain 32-bit integers here, so swapped arguments would compile without a word.
// QhQuerySmsHistoryMessage reorders its arguments in the same way.
int32_t QhQueryCurrentUserSendSmsHistoryMessage(_QhArg arg, int32_t page, int32_t pageSize,
                                                int32_t mask,
                                                QhSmsHistoryMessageCallback callback) {
    return OnManager(arg, !PageReadable(page, pageSize), [&](CHistoryManager& manager) {
        manager.BeginQueryCurrentUserSenderSmsMessage(
            mask, page, pageSize,
            MessageConverter<_QhSmsHistoryMessageResult, _QhSmsHistoryMessage>(arg, callback,
                                                                               ConvertSms));
    });
}

int32_t QhQuerySmsHistoryMessage(_QhArg arg, const wchar_t* peer, int32_t page, int32_t pageSize,
                                 int32_t mask, QhSmsHistoryMessageCallback callback) {
    return OnManager(arg, !PageReadable(page, pageSize) || !peer, [&](CHistoryManager& manager) {
        manager.BeginQuerySmsMessage(
            peer, mask, page, pageSize,
            MessageConverter<_QhSmsHistoryMessageResult, _QhSmsHistoryMessage>(arg, callback,
                                                                               ConvertSms));
    });
}

int32_t QhQueryHistoryGroupInfo(_QhArg arg, QhGroupArrayCallback callback) {
    return OnManager(arg, false, [&](CHistoryManager& manager) {
        manager.BeginQueryGroupInfo(
            [arg, callback](const std::shared_ptr<qhistroy::GroupInfoResult>& r) {
                // The id and name pointers lead into r->items, which r keeps alive until the
                // callback has returned. The flag is reduced to 0 or 1.
                DeliverArray<_QhGroupArray, _QhGroupArg>(
                    arg, callback, r->items, r->failed, [](const auto& g) {
                        return _QhGroupArg{g.id.c_str(), g.name.c_str(),
                                           static_cast<uint8_t>(g.groupFlag ? 1 : 0)};
                    });
            });
    });
}

int32_t QhQueryHistoryContactInfo(_QhArg arg, QhParticipantArrayCallback callback) {
    return OnManager(arg, false, [&](CHistoryManager& manager) {
        manager.BeginQueryContactInfo(
            [arg, callback](const std::shared_ptr<qhistroy::ContactInfoResult>& r) {
                DeliverArray<_QhParticipantArray, _QhParticipant>(
                    arg, callback, r->items, r->failed,
                    [](const auto& p) { return ConvertPartcipantToInterface(p); });
            });
    });
}

// Leaves the checks of messageId and count to the ByID form. The peer is passed as a real,
// non-null text because that form refuses a null one.
int32_t QhQueryMessageContext(_QhArg arg, const wchar_t* messageId, uint32_t count,
                              QhMessageContextCallback callback) {
    return QhQueryMessageContextByID(arg, messageId, L"", count, callback);
}

int32_t QhQueryMessageContextByID(_QhArg arg, const wchar_t* messageId, const wchar_t* peer,
                                  uint32_t count, QhMessageContextCallback callback) {
    return OnManager(arg, !messageId || !peer || !CountReadable(count),
                     [&](CHistoryManager& manager) {
                         manager.BeginQueryMessageContext(
                             messageId, peer, static_cast<int>(count),
                             [arg, callback](const std::shared_ptr<QueryMessageResult>& r) mutable {
                                 // Takes the same steps as DeliverPaged, except that total is not
                                 // set on this record. A change to how pages are delivered has to
                                 // be made here as well.
                                 if (!callback) return;
                                 _QhMessageContextResult out{};
                                 out.page = r->page;
                                 out.pages = r->pages;
                                 out.pageSize = r->pageSize;
                                 std::unique_ptr<_QhMessageContext[]> items;
                                 Arrays arrays;
                                 if (!r->items.empty()) {
                                     items.reset(new _QhMessageContext[r->items.size()]());
                                     for (size_t i = 0; i < r->items.size(); ++i)
                                         ConvertMessageContext(*r->items[i], items[i], arrays);
                                     out.items = items.get();
                                     out.count = static_cast<uint32_t>(r->items.size());
                                 }
                                 // This writes to the lambda's own captured arg, which is why the
                                 // lambda is mutable. The DeliverPaged lambdas do not need that,
                                 // since they pass arg by value and the copy is changed there.
                                 arg.result = r->failed ? 1 : 0;
                                 callback(arg, out);
                             });
                     });
}

int32_t QhQuerySmsHistoryMessageContext(_QhArg arg, const wchar_t* messageId, const wchar_t* peer,
                                        uint32_t count, QhSmsHistoryMessageCallback callback) {
    // Answers in the same record as the paged SMS queries, so one client callback can serve both.
    // The message id and the peer have the same type, and their order here is the order the
    // manager expects.
    return OnManager(arg, !messageId || !peer || !CountReadable(count),
                     [&](CHistoryManager& manager) {
                         manager.BeginQuerySmsHistoryMessageContext(
                             messageId, peer, static_cast<int>(count),
                             MessageConverter<_QhSmsHistoryMessageResult, _QhSmsHistoryMessage>(
                                 arg, callback, ConvertSms));
                     });
}

int32_t QhQueryGroupEventContext(_QhArg arg, const wchar_t* eventId, const wchar_t* second,
                                 uint32_t count, QhGroupEventCallback callback) {
    return OnManager(
        arg, !eventId || !second || !CountReadable(count), [&](CHistoryManager& manager) {
            manager.BeginQueryGroupEventContext(
                eventId, second, static_cast<int>(count),
                [arg, callback](const std::shared_ptr<QueryGroupEventResult>& r) {
                    DeliverPaged<_QhGroupEventResult, _QhGroupEventHistoryMessage>(
                        arg, callback, *r,
                        [](const _GroupEvent& m, _QhGroupEventHistoryMessage& e, Arrays& a) {
                            ConvertMessageToInterfaceGroupEvent(m, e, a);
                        });
                });
        });
}

int32_t QhQueryContactMessageDates(_QhArg arg, const wchar_t* contactUri,
                                   QhMessageDateCallback callback) {
    // Null is refused before the text is built, because making a std::wstring from a null pointer
    // is undefined behaviour. It also keeps a bad argument ahead of a missing agent, as QueueDates
    // itself tests the agent alone.
    if (!contactUri) return QH_BAD_ARGUMENT;
    std::wstring uri = contactUri;
    // The load may run after this function has returned, so it holds its own copy of the text
    // rather than the client's pointer.
    return QueueDates(arg, callback, [uri](CDBThreadCache& s, DateList& l) {
        return s.Background_QueryContactMessageDates(uri, l);
    });
}

int32_t QhQueryGroupMessageDates(_QhArg arg, const wchar_t* groupUri,
                                 QhMessageDateCallback callback) {
    if (!groupUri) return QH_BAD_ARGUMENT;
    std::wstring uri = groupUri;
    return QueueDates(arg, callback, [uri](CDBThreadCache& s, DateList& l) {
        return s.Background_QueryGroupMessageDates(uri, l);
    });
}

int32_t QhQuerySmsHistoryMessageDates(_QhArg arg, const wchar_t* peer, int32_t mask,
                                      QhMessageDateCallback callback) {
    if (!peer) return QH_BAD_ARGUMENT;
    std::wstring p = peer;
    return QueueDates(arg, callback, [p, mask](CDBThreadCache& s, DateList& l) {
        return s.Background_QuerySmsHistoryMessageDates(p, mask, l);
    });
}

// Mask is written into the lambda body as a constant, so the lambda captures nothing. The dates
// have no page arguments, which leaves a missing session as the one error this call can return.
#define QH_TYPE_DATES(Function, Mask)                                         \
    int32_t Function(_QhArg arg, QhMessageDateCallback callback) {            \
        return QueueDates(arg, callback, [](CDBThreadCache& s, DateList& l) { \
            return s.Background_QueryTypeMessageDates(Mask, l);               \
        });                                                                   \
    }
QH_TYPE_DATES(QhQuerySystemMessageDates, 0x10000)
QH_TYPE_DATES(QhQueryInviteGroupMessageDates, 0x8000)
QH_TYPE_DATES(QhQueryAddBuddyMessageDates, 0x300)
QH_TYPE_DATES(QhQueryTransferFilesMessageDates, 0xF0)
#undef QH_TYPE_DATES

int32_t QhQueryGroupEventDates(_QhArg arg, QhMessageDateCallback callback) {
    return QueueDates(arg, callback, [](CDBThreadCache& s, DateList& l) {
        return s.Background_QueryGroupEventDates(l);
    });
}

int32_t QhQuerySelfSmsMessageDates(_QhArg arg, QhMessageDateCallback callback) {
    return QueueDates(arg, callback, [](CDBThreadCache& s, DateList& l) {
        return s.Background_QuerySelfSmsMessageDates(l);
    });
}

namespace {
using PeerResultPtr = std::shared_ptr<CHistoryManager::RecentPeerResult>;
using TimeResultPtr = std::shared_ptr<CHistoryManager::RecentTimeResult>;

// Turns each pair of participant and time into one record. The name pointers lead into
// participants that r keeps alive, and a null participant comes out as a zeroed record with its
// time still set.
int32_t QueueRecentContacts(_QhArg arg, QhRecentlyContactCallback callback,
                            std::function<bool(CDBThreadCache&, qhistroy::RecentPeerList&)> load) {
    return OnManager(arg, false, [&](CHistoryManager& manager) {
        manager.BeginQueryRecentPeers(std::move(load), [arg, callback](const PeerResultPtr& r) {
            DeliverList<_QhRecentlyContactResult, _QhRecentlyContact>(
                arg, callback, r->items, r->failed, [](const auto& entry, _QhRecentlyContact& e) {
                    e.participant = ConvertPartcipantToInterface(entry.first);
                    e.time = entry.second;
                });
        });
    });
}

// Works like QueueRecentContacts, but the pair is a kind and a time, so the records borrow no text
// from the result.
int32_t QueueRecentTimes(_QhArg arg, QhRecentlySmsCallback callback,
                         std::function<bool(CDBThreadCache&, qhistroy::RecentTimeList&)> load) {
    return OnManager(arg, false, [&](CHistoryManager& manager) {
        manager.BeginQueryRecentTimes(std::move(load), [arg, callback](const TimeResultPtr& r) {
            DeliverList<_QhRecentlySmsResult, _QhRecentlySms>(
                arg, callback, r->items, r->failed, [](const auto& entry, _QhRecentlySms& e) {
                    e.kind = entry.first;
                    e.time = entry.second;
                });
        });
    });
}
}  // namespace

int32_t QhQueryRecentlyContactInfo(_QhArg arg, uint32_t count, QhRecentlyContactCallback callback) {
    return QueueRecentContacts(arg, callback, [count](CDBThreadCache& s, auto& l) {
        return s.Background_QueryRecentlyContactInfo(count, l);
    });
}

int32_t QhQueryRecentlySmsContactInfo(_QhArg arg, uint32_t count, int32_t mask, uint8_t type,
                                      QhRecentlyContactCallback callback) {
    return QueueRecentContacts(arg, callback, [count, mask, type](CDBThreadCache& s, auto& l) {
        return s.Background_QueryRecentlySmsContactInfo(count, mask, type, l);
    });
}

int32_t QhQueryRecentlyGroupInfo(_QhArg arg, uint32_t count, QhRecentlyGroupCallback callback) {
    return OnManager(arg, false, [&](CHistoryManager& manager) {
        // Uses the same pair list as QueueRecentContacts but writes a group record, so it brings
        // its own delivery function. The flag is 1 for participant type 6 and 0 for any other
        // type.
        manager.BeginQueryRecentPeers(
            [count](CDBThreadCache& s, qhistroy::RecentPeerList& l) {
                return s.Background_QueryRecentlyGroupInfo(count, l);
            },
            [arg, callback](const PeerResultPtr& r) {
                DeliverList<_QhRecenetlyGroupResult, _QhRecentlyGroup>(
                    arg, callback, r->items, r->failed, [](const auto& entry, _QhRecentlyGroup& e) {
                        e.group.id = entry.first->id.c_str();
                        e.group.name = entry.first->name.c_str();
                        e.group.flag = entry.first->type == 6 ? 1 : 0;
                        e.time = entry.second;
                    });
            });
    });
}

int32_t QhQueryRecentlySmstime(_QhArg arg, QhRecentlySmsCallback callback) {
    return QueueRecentTimes(arg, callback, [](CDBThreadCache& s, auto& l) {
        return s.Background_QueryRecentlySmstimeInfo(l);
    });
}

int32_t QhQueryRecentlyCategorytime(_QhArg arg, QhRecentlySmsCallback callback) {
    return QueueRecentTimes(arg, callback, [](CDBThreadCache& s, auto& l) {
        return s.Background_QueryRecentlyCategorytimeInfo(l);
    });
}

}  // extern "C"

namespace {

// Makes a heap copy that the receiver has to release with delete[]. The extra element takes the
// terminator: "abc" needs four. Empty text still gives a one-element array, never null, so
// FreeRecent can treat all texts alike.
wchar_t* Copy(const std::wstring& text) {
    auto* out = new wchar_t[text.size() + 1];
    std::wmemcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// Copies the texts instead of borrowing them, because the list outlives the messages it was built
// from. A null sender gives empty owned strings, not null pointers as in the callback records. A
// text field added here also needs its delete[] in FreeRecent.
template <class Element>
void FillRecent(const _Message& m, Element& e) {
    const ParticipantPtr& s = m.sender;
    e.sender.name = Copy(s ? s->name : std::wstring());
    e.sender.uri = Copy(s ? s->id : std::wstring());
    e.sender.number = Copy(s ? s->number : std::wstring());
    e.sender.type = static_cast<uint8_t>(s ? s->type : 0);
    e.body = Copy(m.body);
    e.extend = Copy(m.extend);
    e.time = m.time;
}

// Builds the list that the recent-message calls return. No messages gives null, which the client
// cannot tell from an unknown agent or a null address, as those calls return null for them too.
template <class Element>
_QhRecentlyHistoryMessageList* RecentList(const std::vector<MessagePtr>& messages, bool withKind) {
    if (messages.empty()) return nullptr;
    auto* list = new _QhRecentlyHistoryMessageList{};
    auto* items = new Element[messages.size()]();
    for (size_t i = 0; i < messages.size(); ++i) {
        FillRecent(*messages[i], items[i]);
        // The type test is made at compile time, so the assignment is dropped for the group
        // element, which therefore needs no kind field for this template to compile. withKind then
        // decides at run time for the contact element.
        if constexpr (std::is_same_v<Element, _QhContactRecentlyHistoryMessage>)
            if (withKind) items[i].kind = messages[i]->kind;
    }
    list->count = static_cast<int32_t>(messages.size());
    // The list does not record which element type it holds. Whoever frees it must name the same
    // type again, and that is why there are two free functions.
    list->items = items;
    return list;
}

// Undoes RecentList and FillRecent: the five texts of each element, then the array, then the list.
// Null is accepted, so a client can pass on the null of an empty answer. Element must be the type
// the array was created with, since both the stride of the loop and the delete[] depend on it.
template <class Element>
void FreeRecent(_QhRecentlyHistoryMessageList* list) {
    if (!list) return;
    auto* items = static_cast<Element*>(list->items);
    for (int32_t i = 0; items && i < list->count; ++i) {
        delete[] items[i].body;
        delete[] items[i].extend;
        delete[] items[i].sender.name;
        delete[] items[i].sender.number;
        delete[] items[i].sender.uri;
    }
    delete[] items;
    delete list;
}

}  // namespace

extern "C" {

// Returns its answer directly instead of through a callback, so there is no result code: an
// unknown agent, a null address and an empty history all give null. A returned list belongs to the
// client and goes back through QzFreeContactRecentlyHistoryMessage.
_QhRecentlyHistoryMessageList* QhQueryContactRecentlyHistoryMessage(int32_t agent,
                                                                    const wchar_t* contactUri,
                                                                    uint32_t count) {
    CHistoryManager* manager = FindManager(agent);
    if (!manager || !contactUri) return nullptr;
    return RecentList<_QhContactRecentlyHistoryMessage>(
        manager->QueryContactRecentlyHistoryMessage(contactUri, count), true);
}

// Differs from the contact form in the element type, so its list has to be released with
// QzFreeGroupRecentlyHistoryMessage; the contact free function would walk the array as the wrong
// type.
_QhRecentlyHistoryMessageList* QhQueryGroupRecentlyHistoryMessage(int32_t agent,
                                                                  const wchar_t* groupUri,
                                                                  uint32_t count) {
    CHistoryManager* manager = FindManager(agent);
    if (!manager || !groupUri) return nullptr;
    return RecentList<_QhGroupRecentlyHistoryMessage>(
        manager->QueryGroupRecentlyHistoryMessage(groupUri, count), false);
}

void QzFreeContactRecentlyHistoryMessage(_QhRecentlyHistoryMessageList* list) {
    FreeRecent<_QhContactRecentlyHistoryMessage>(list);
}

void QzFreeGroupRecentlyHistoryMessage(_QhRecentlyHistoryMessageList* list) {
    FreeRecent<_QhGroupRecentlyHistoryMessage>(list);
}

}  // extern "C"

namespace {

// Turns the optional date into text while the client's call is still running, so the load never
// touches the client's structure. A null date gives an empty text.
std::wstring DateText(const _QhSimpleDate* date) {
    if (!date) return std::wstring();
    wchar_t text[64];
    // Month and day are padded to two digits, so month 3 and day 5 end the text in "-03-05". The
    // buffer has room to spare: three ints of at most 11 characters and two dashes make 35. The
    // numbers are not checked against the calendar.
    std::swprintf(text, 64, L"%04d-%02d-%02d", date->year, date->month, date->day);
    return text;
}

// Copies the client's address list into out. A count of 0 is accepted even with a null array and
// leaves out empty. A null entry fails the call after earlier entries were already added, so on
// false the caller has to discard out, as the searches do by returning.
bool UrisReadable(uint32_t count, const wchar_t* const* uris, std::vector<std::wstring>& out) {
    if (count > 0 && !uris) return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (!uris[i]) return false;
        out.emplace_back(uris[i]);
    }
    return true;
}

// The category search mixes kinds on one page, so, as in ConvertMessageContext, the kind tells
// which tail member was filled. A kind without a branch gets just the head and the kind, with the
// tail left zeroed.
void ConvertCategory(const _Message& m, _QhCategoryHistoryMessage& e, Arrays& arrays) {
    Head(e, m);
    e.kind = m.kind;
    const int k = m.kind;
    if (k & 0xF0) {
        e.tail.transfer.sender = ConvertPartcipantToInterface(m.sender);
        e.tail.transfer.receivers = arrays.Receivers(m, e.tail.transfer.receiverCount);
        e.tail.transfer.body = m.body.c_str();
        e.tail.transfer.status = static_cast<uint8_t>(m.status);
    } else if (k == 0x100 || k == 0x200) {
        e.tail.addBuddy.sender = ConvertPartcipantToInterface(m.sender);
        e.tail.addBuddy.receivers = arrays.Receivers(m, e.tail.addBuddy.receiverCount);
        e.tail.addBuddy.status = static_cast<uint8_t>(m.status);
    } else if (k == 0x1000) {
        // The category search gives kind 0x1000 only to the group events it
        // builds (its mask admits no such message kind).
        const auto& event = static_cast<const _GroupEvent&>(m);
        // Fills the tail as a complete group event record with its own id, time and peer, so the
        // same values stand in the outer head too.
        ConvertMessageToInterfaceGroupEvent(event, e.tail.groupEvent, arrays);
        // Has to come after the converter, which has just set eventKind from the kind. For events
        // found by this search the value is taken from status instead, and swapping the two lines
        // would lose it.
        e.tail.groupEvent.eventKind = static_cast<uint8_t>(m.status);
    } else if (k == 0x8000) {
        e.tail.invite.sender = ConvertPartcipantToInterface(m.sender);
        e.tail.invite.receivers = arrays.Receivers(m, e.tail.invite.receiverCount);
        e.tail.invite.body = m.body.c_str();
        e.tail.invite.extend = m.extend.c_str();
    } else if (k == 0x10000) {
        e.tail.system.body = m.body.c_str();
        e.tail.system.extend = m.extend.c_str();
        e.tail.system.status = static_cast<uint8_t>(m.status);
    }
}

// Queues a search whose arguments the caller has already checked and copied, hence the false flag.
// deliver must come from MessageConverter or take the same result type; the group event search has
// another result type and queues its own query.
template <class Load>
int32_t QueueSearch(const _QhArg& arg, Load load, qhistroy::MessageResultFunction deliver) {
    return OnManager(arg, false, [&](CHistoryManager& manager) {
        manager.QueueQuery<QueryMessageResult>(qhistroy::PRIORITY_QUERY, std::move(load),
                                               std::move(deliver));
    });
}

}  // namespace

extern "C" {

int32_t QhSearchContactsHistoryMessage(_QhArg arg, int32_t page, int32_t pageSize,
                                       uint32_t uriCount, const wchar_t* const* uris,
                                       const wchar_t* keyword, const _QhSimpleDate* date,
                                       QhContactHistoryMessageCallback callback) {
    std::vector<std::wstring> peers;
    // The tests run from left to right and stop at the first failure, so the address list is not
    // copied when the page or the keyword is already refused. Passing this line also means keyword
    // is non-null when the text is built from it below.
    if (!PageReadable(page, pageSize) || !keyword || !UrisReadable(uriCount, uris, peers))
        return QH_BAD_ARGUMENT;
    // The lambda's captures are evaluated now, during the client's call, so addresses, keyword and
    // date are copied while the client's pointers are still valid. The load returns nothing; the
    // page figures, items and failed flag that DeliverPaged reads all come from r.
    return QueueSearch(
        arg,
        [peers, k = std::wstring(keyword), page, pageSize, d = DateText(date)](
            CDBThreadCache& s, QueryMessageResult& r) {
            s.Background_SearchContactMessages(peers, k, page, pageSize, d, r);
        },
        MessageConverter<_QhContactHistoryMessageResult, _QhContactHistoryMessage>(
            arg, callback, ConvertMessageToInterfaceContact));
}

// Here the address list comes before the page arguments, while QhSearchContactsHistoryMessage has
// it after them. Keep that in mind when copying a call from one to the other.
int32_t QhSearchGroupHistoryMessage(_QhArg arg, uint32_t uriCount, const wchar_t* const* uris,
                                    int32_t page, int32_t pageSize, const wchar_t* keyword,
                                    const _QhSimpleDate* date,
                                    QhGroupHistoryMessageCallback callback) {
    std::vector<std::wstring> groups;
    if (!PageReadable(page, pageSize) || !keyword || !UrisReadable(uriCount, uris, groups))
        return QH_BAD_ARGUMENT;
    return QueueSearch(
        arg,
        [groups, k = std::wstring(keyword), page, pageSize, d = DateText(date)](
            CDBThreadCache& s, QueryMessageResult& r) {
            s.Background_SearchGroupMessage(groups, k, page, pageSize, d, r);
        },
        MessageConverter<_QhGroupHistoryMessageResult, _QhGroupHistoryMessage>(
            arg, callback, ConvertMessageToInterfaceGroup));
}

// The search counterpart of QH_TYPE_QUERY, with the same result records and converters, so a
// client can reuse its callback for both. The argument check stands before QueueSearch because the
// keyword is turned into a std::wstring while the lambda is being built.
#define QH_TYPE_SEARCH(Function, Mask, CResult, Element, Callback, Convert)              \
    int32_t Function(_QhArg arg, int32_t page, int32_t pageSize, const wchar_t* keyword, \
                     const _QhSimpleDate* date, Callback callback) {                     \
        if (!PageReadable(page, pageSize) || !keyword) return QH_BAD_ARGUMENT;           \
        return QueueSearch(                                                              \
            arg,                                                                         \
            [k = std::wstring(keyword), page, pageSize, d = DateText(date)](             \
                CDBThreadCache& s, QueryMessageResult& r) {                              \
                s.Background_SearchMessageByType(Mask, k, page, pageSize, d, r);         \
            },                                                                           \
            MessageConverter<CResult, Element>(arg, callback, Convert));                 \
    }

QH_TYPE_SEARCH(QhSearchSystemHistroyMessage, 0x10000, _QhSystemHistoryMessageResult,
               _QhSystemHistoryMessage, QhSystemHistoryMessageCallback,
               ConvertMessageToInterfaceSystem)
QH_TYPE_SEARCH(QhSearchInviteGroupHistroyMessage, 0x8000, _QhInviteGroupHistoryMessageResult,
               _QhInviteGroupHistoryMessage, QhInviteGroupHistoryMessageCallback,
               ConvertMessageToInterfaceInviteGroup)
QH_TYPE_SEARCH(QhSearchAddBuddyHistroyMessage, 0x300, _QhAddBuddyHistoryMessageResult,
               _QhAddBuddyHistoryMessage, QhAddBuddyHistoryMessageCallback,
               ConvertMessageToInterfaceAddBuddy)
QH_TYPE_SEARCH(QhSearchTransferFilesHistoryMessage, 0xF0, _QhTransferFilesHistoryMessageResult,
               _QhTransferFilesHistoryMessage, QhTransferFilesHistoryMessageCallback,
               ConvertMessageToInterfaceTransferfile)
#undef QH_TYPE_SEARCH

int32_t QhSearchCategoryHistoryMessage(_QhArg arg, int32_t page, int32_t pageSize,
                                       const wchar_t* keyword, const _QhSimpleDate* date,
                                       QhCategoryHistoryMessageCallback callback) {
    // No mask is passed to this search. The kinds it returns are sorted out during delivery, by
    // ConvertCategory.
    if (!PageReadable(page, pageSize) || !keyword) return QH_BAD_ARGUMENT;
    return QueueSearch(
        arg,
        [k = std::wstring(keyword), page, pageSize, d = DateText(date)](CDBThreadCache& s,
                                                                        QueryMessageResult& r) {
            s.Background_SearchCategoryHistoryMessage(k, page, pageSize, d, r);
        },
        MessageConverter<_QhCategoryHistoryMessageResult, _QhCategoryHistoryMessage>(
            arg, callback, ConvertCategory));
}

int32_t QhSearchSelfSmsHistoryMessage(_QhArg arg, int32_t page, int32_t pageSize,
                                      const wchar_t* keyword, const _QhSimpleDate* date,
                                      QhSelfSmsHistoryMessageCallback callback) {
    if (!PageReadable(page, pageSize) || !keyword) return QH_BAD_ARGUMENT;
    return QueueSearch(
        arg,
        [k = std::wstring(keyword), page, pageSize, d = DateText(date)](CDBThreadCache& s,
                                                                        QueryMessageResult& r) {
            s.Background_SearchCurrentUserMessages(k, page, pageSize, d, r);
        },
        MessageConverter<_QhSelfSmsHistoryMessageResult, _QhSelfSmsHistoryMessage>(arg, callback,
                                                                                   ConvertSelfSms));
}

int32_t QhSearchSmsHistoryMessage(_QhArg arg, int32_t page, int32_t pageSize, uint32_t uriCount,
                                  const wchar_t* const* uris, const wchar_t* keyword,
                                  const _QhSimpleDate* date, int32_t mask,
                                  QhSmsHistoryMessageCallback callback) {
    // At least one of the bits 0x4, 0x8, 0x1000000, 0x2000000 and 0x4000000 has to be set. Mask
    // 0x3 is refused, while 0x5 passes because of 0x4; the whole mask then goes on to the search,
    // including bits outside this set.
    if ((mask & 0x700000C) == 0) return QH_BAD_ARGUMENT;
    std::vector<std::wstring> peers;
    if (!PageReadable(page, pageSize) || !keyword || !UrisReadable(uriCount, uris, peers))
        return QH_BAD_ARGUMENT;
    return QueueSearch(
        arg,
        [peers, mask, k = std::wstring(keyword), page, pageSize, d = DateText(date)](
            CDBThreadCache& s, QueryMessageResult& r) {
            s.Background_SearchSmsMessage(peers, mask, k, page, pageSize, d, r);
        },
        MessageConverter<_QhSmsHistoryMessageResult, _QhSmsHistoryMessage>(arg, callback,
                                                                           ConvertSms));
}

int32_t QhSearchGroupEventHistoryMessage(_QhArg arg, int32_t page, int32_t pageSize,
                                         const wchar_t* keyword, const _QhSimpleDate* date,
                                         QhGroupEventCallback callback) {
    // The keyword is turned into text inside the lambda, which OnManager runs only when the
    // argument check has passed, so a null keyword never reaches the std::wstring constructor.
    return OnManager(arg, !PageReadable(page, pageSize) || !keyword, [&](CHistoryManager& manager) {
        manager.QueueQuery<QueryGroupEventResult>(
            qhistroy::PRIORITY_QUERY,
            [k = std::wstring(keyword), page, pageSize, d = DateText(date)](
                CDBThreadCache& s, QueryGroupEventResult& r) {
                s.Background_SearchGroupEventMessage(k, page, pageSize, d, r);
            },
            [arg, callback](const std::shared_ptr<QueryGroupEventResult>& r) {
                DeliverPaged<_QhGroupEventResult, _QhGroupEventHistoryMessage>(
                    arg, callback, *r,
                    [](const _GroupEvent& m, _QhGroupEventHistoryMessage& e, Arrays& a) {
                        ConvertMessageToInterfaceGroupEvent(m, e, a);
                    });
            });
    });
}

}  // extern "C"
