/*
 * Turns the flat C calls of the history interface into work for an agent's history manager. An
 * agent id is looked up in the framework's registry to reach its session and manager; a save then
 * copies the caller's borrowed record into a shared message and hands it over together with a
 * wrapped completion callback. The return code tells only whether the work was accepted, while the
 * outcome arrives later during QhProcessNotify. An agent must be created before its id can be
 * used, and deleting it ends that id.
 */
#include "qhlib/History.h"

#include "qhlib/HistoryManager.h"
#include "qhlib/HistoryResultCodes.h"
#include "qhlib/QhDispatcher.h"

using qhistroy::_GroupEvent;
using qhistroy::_Message;
using qhistroy::_Participant;
using qhistroy::CFramework;
using qhistroy::CHistoryManager;
using qhistroy::CSession;
using qhistroy::ParticipantPtr;

namespace {

// Kinds of the message kind word that the saves set themselves.
constexpr int32_t kKindAddBuddyRequest = 0x100;
constexpr int32_t kKindAddBuddyAnswer = 0x200;
constexpr int32_t kKindInviteGroup = 0x8000;
constexpr int32_t kKindGroupMessage = 0xF000;
constexpr int32_t kKindSystem = 0x10000;
constexpr int32_t kKindDirectSms = 0x1000000;
constexpr int32_t kKindDirectSms2 = 0x2000000;
constexpr int32_t kKindTimedSms = 0x4000000;

// The null test has to come first, because building a std::wstring from a null pointer is
// undefined.
std::wstring Text(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

// The local shared_ptr is released on return, so the raw pointer counts on the registry still
// holding the session. Use it within the current call and don't keep it past QhDeleteAgent.
CHistoryManager* FindManager(int32_t agent) {
    std::shared_ptr<CSession> session;
    if (!CFramework::Instance().TryGetSession(agent, session)) return nullptr;
    return session->GetHistoryManager();
}

// Captures the _QhArg and the function pointer by value, since the completion runs after the
// caller's frame is gone. The caller's own result serves as the fallback for codes that
// InterfaceResult doesn't know. A null callback is allowed and simply drops the outcome.
qhistroy::CompletionFunction GeneralCallback(_QhArg arg, QhCompletionCallback callback) {
    return [arg, callback](int code) {
        _QhArg out = arg;
        out.result = qhistroy::InterfaceResult(code, arg.result);
        if (callback) callback(out);
    };
}

ParticipantPtr FromInterfaceParticipant(const _QhParticipant& p) {
    auto out = std::make_shared<_Participant>();
    out->id = Text(p.uri);
    out->name = Text(p.name);
    out->number = Text(p.number);
    out->type = p.type;
    return out;
}

// A null array is acceptable only with a count of 0, when SetParties never indexes it.
bool ReceiversReadable(const _QhParticipant* receivers, uint32_t count) {
    return receivers || count == 0;
}

// Takes a _Message reference, so the group event save can use it as well. Receivers are appended
// in the caller's order.
void SetParties(_Message& m, const _QhParticipant& sender, const _QhParticipant* receivers,
                uint32_t count) {
    m.sender = FromInterfaceParticipant(sender);
    for (uint32_t i = 0; i < count; ++i)
        m.receivers.push_back(FromInterfaceParticipant(receivers[i]));
}

template <class Record>
std::shared_ptr<_Message> NewMessage(const Record& r, int32_t kind) {
    auto m = std::make_shared<_Message>();
    m->id = Text(r.messageId);
    m->time = r.time;
    m->kind = kind;
    return m;
}

// A group has no separate number, so its id fills both fields.
ParticipantPtr GroupParticipant(const wchar_t* id, const wchar_t* name, int type) {
    auto group = std::make_shared<_Participant>();
    group->id = Text(id);
    group->number = group->id;
    group->name = Text(name);
    group->type = type;
    return group;
}

// The common shape of a save: the agent, then the record, then the queueing.
template <class Build>
int32_t Save(const _QhArg& arg, QhCompletionCallback callback, bool readable, Build build) {
    // The agent is checked before the record, so an unknown agent with a bad receivers array
    // yields QH_NO_AGENT. build() must stay behind the readable check because it dereferences the
    // receivers. It runs before this function returns, which is why the callers' lambdas may
    // capture their parameters by reference.
    CHistoryManager* manager = FindManager(arg.agent);
    if (!manager) return QH_NO_AGENT;
    if (!readable) return QH_BAD_ARGUMENT;
    return manager->SaveMessage(build(), GeneralCallback(arg, callback)) ? QH_OK : QH_QUEUE_FULL;
}

}  // namespace

// Uses the library code as an index into the table: 2 becomes 10, 11 becomes 102 and 12 becomes
// 101. The cast turns a negative code into a huge index, so -1 fails the bound just as 14 does,
// and both return the given value. The table's order must follow the library's codes.
std::int32_t qhistroy::InterfaceResult(int code, std::int32_t given) {
    static const int32_t table[] = {0, 1, 10, 11, 12, 13, 5, 7, 7, 8, 100, 102, 101, 103};
    auto index = static_cast<unsigned>(code);
    return index < sizeof table / sizeof table[0] ? table[index] : given;
}

extern "C" {

int32_t QhInit(QhNotifyHook hook) {
    // A null hook leaves the dispatcher untouched and still reports QH_OK.
    if (hook) qhistroy::async::CQzFuncDispatcher::Instance().InitializeDispatcher(hook);
    return QH_OK;
}

int32_t QhProcessNotify(void) {
    qhistroy::async::CQzFuncDispatcher::Instance().ProcessQzFuncDispatcherMessage();
    return QH_OK;
}

int32_t QhCreateAgent(const wchar_t* userId) {
    if (!userId) return QH_BAD_ARGUMENT;
    auto session = std::make_shared<CSession>();
    // Registration comes first because Initialize needs the id it yields. The user is set before
    // the id is returned, so no client call can reach this agent without one.
    int32_t agent = CFramework::Instance().AddSession(session);
    session->Initialize(agent);
    session->GetHistoryManager()->SetCurrentUser(userId);
    return agent;
}

// The callback is registered before UnInitialize so that it is in place when the session winds
// down. The local reference keeps the session alive through RemoveSession, leaving the final
// release to the reset. This call blocks until the worker ends, so nothing running on the worker
// may wait for the calling thread.
int32_t QhDeleteAgent(int32_t agent, QhAgentDeleteCallback callback) {
    std::shared_ptr<CSession> session;
    if (!CFramework::Instance().TryGetSession(agent, session)) return QH_NO_AGENT;
    session->GetHistoryManager()->RegisterAgentDeleteFun(callback);
    session->UnInitialize();
    CFramework::Instance().RemoveSession(agent);
    session.reset();  // the last holder: joins the worker once it has drained
    return QH_OK;
}

int32_t QhOpenDB(_QhArg arg, const wchar_t* path, QhCompletionCallback callback) {
    CHistoryManager* manager = FindManager(arg.agent);
    if (!manager) return QH_NO_AGENT;
    if (!path) return QH_BAD_ARGUMENT;
    // QH_OK means only that opening was requested; whether the database opened is reported through
    // the callback.
    manager->Initialize(path, GeneralCallback(arg, callback));
    return QH_OK;
}

int32_t QhQueryHistoryVersion(int32_t agent, int32_t* version) {
    CHistoryManager* manager = FindManager(agent);
    if (!manager) return QH_NO_AGENT;
    if (!version) return QH_BAD_ARGUMENT;
    *version = manager->GetCurrentVersion();
    return QH_OK;
}

// The kind decides which member of each slot union is valid. It must be tested before a slot is
// read, or a status number would be followed as a text pointer.
int32_t QhSaveContactHistoryMessage(_QhArg arg, _QhContactHistoryMessage r,
                                    QhCompletionCallback callback) {
    return Save(arg, callback, ReceiversReadable(r.receivers, r.receiverCount), [&] {
        auto m = NewMessage(r, r.kind);
        const int32_t kind = r.kind;
        bool parties = true;
        // True for kinds 0 to 15, which have no bit above the low four; both slots then hold
        // texts.
        if ((kind & 0xF) == kind || kind == 0x20000) {
            m->body = Text(r.slotA.text);
            m->extend = Text(r.slotB.text);
        } else if ((kind & 0xF0) != 0 || kind == kKindAddBuddyRequest ||
                   kind == kKindAddBuddyAnswer) {
            m->body = Text(r.slotA.text);
            // Only the low byte counts: a slot value of 0x102 gives status 2. The 0xF0 test
            // precedes the ones below, so a kind such as 0x100010 lands here.
            m->status = static_cast<int>(r.slotB.status & 0xFF);
        } else if (kind == 0x100000 || kind == 0x400000) {
            // These two kinds swap the slots: the text is in B and the status in A.
            m->body = Text(r.slotB.text);
            m->status = static_cast<int>(r.slotA.status & 0xFF);
        } else if (kind == 0x200000) {
            m->body = Text(r.slotA.text);
        } else {
            // Other kinds, 0x8000 for example, are saved with id, time and kind only; neither
            // slots nor parties are copied.
            parties = false;
        }
        if (parties) SetParties(*m, r.sender, r.receivers, r.receiverCount);
        return m;
    });
}

int32_t QhSaveSystemHistoryMessage(_QhArg arg, _QhSystemHistoryMessage r,
                                   QhCompletionCallback callback) {
    return Save(arg, callback, true, [&] {
        auto m = NewMessage(r, kKindSystem);
        m->body = Text(r.body);
        m->extend = Text(r.extend);
        m->status = r.status;
        // Writes through the sender that a new _Message already carries, as this record supplies
        // none.
        m->sender->id = L"0";
        m->sender->name = L"\u7CFB\u7EDF";  // "系统", the system sender
        m->sender->type = qhistroy::HISTORY_PARTICIPANT_SYSTEM;
        return m;
    });
}

int32_t QhSaveInviteGroupHistoryMessage(_QhArg arg, _QhInviteGroupHistoryMessage r,
                                        QhCompletionCallback callback) {
    return Save(arg, callback, ReceiversReadable(r.receivers, r.receiverCount), [&] {
        auto m = NewMessage(r, kKindInviteGroup);
        m->body = Text(r.body);
        m->extend = Text(r.extend);
        SetParties(*m, r.sender, r.receivers, r.receiverCount);
        return m;
    });
}

int32_t QhSaveAddBuddyHistoryMessage(_QhArg arg, _QhAddBuddyHistoryMessage r,
                                     QhCompletionCallback callback) {
    return Save(arg, callback, ReceiversReadable(r.receivers, r.receiverCount), [&] {
        // Status 1 marks a request; any other value is stored as an answer.
        auto m = NewMessage(r, r.status == 1 ? kKindAddBuddyRequest : kKindAddBuddyAnswer);
        m->status = r.status;
        // The other party: the sender, or the first receiver when the user sent it.
        // A record from the user without receivers names nobody.
        const _QhParticipant* other = &r.sender;
        // The receivers check in Save has already ruled out a null array with a non-zero count, so
        // the first element can be read here.
        if (r.sender.type == qhistroy::HISTORY_PARTICIPANT_USER)
            other = r.receiverCount > 0 ? &r.receivers[0] : nullptr;
        if (other) {
            m->body = Text(other->name);
            m->extend = Text(other->number);
        }
        SetParties(*m, r.sender, r.receivers, r.receiverCount);
        return m;
    });
}

int32_t QhSaveTransferFilesHistoryMessage(_QhArg arg, _QhTransferFilesHistoryMessage r,
                                          QhCompletionCallback callback) {
    return Save(arg, callback, ReceiversReadable(r.receivers, r.receiverCount), [&] {
        auto m = NewMessage(r, r.kind);
        m->body = Text(r.body);
        m->status = r.status;
        SetParties(*m, r.sender, r.receivers, r.receiverCount);
        return m;
    });
}

int32_t QhSaveGroupHistoryMessage(_QhArg arg, _QhGroupArg group, _QhGroupHistoryMessage r,
                                  QhCompletionCallback callback) {
    return Save(arg, callback, true, [&] {
        auto m = NewMessage(r, kKindGroupMessage);
        m->body = Text(r.body);
        m->extend = Text(r.extend);
        m->sender = FromInterfaceParticipant(r.sender);
        // The group stands as the single receiver. Only the lowest flag bit matters: 3 selects the
        // flagged type, 2 the plain one.
        m->receivers.push_back(GroupParticipant(group.id, group.name,
                                                (group.flag & 1)
                                                    ? qhistroy::HISTORY_PARTICIPANT_GROUP_FLAG
                                                    : qhistroy::HISTORY_PARTICIPANT_GROUP));
        return m;
    });
}

int32_t QhSaveSelfSmsHistoryMessage(_QhArg arg, _QhSelfSmsHistoryMessage r,
                                    QhCompletionCallback callback) {
    CHistoryManager* manager = FindManager(arg.agent);
    if (!manager) return QH_NO_AGENT;
    // Exactly one of the two kinds is required, so the combination 12 is refused.
    if (r.kind != 4 && r.kind != 8) return QH_BAD_ARGUMENT;
    auto m = NewMessage(r, r.kind);
    m->body = Text(r.body);
    // The same person is both sender and receiver, as two separate objects.
    m->sender = FromInterfaceParticipant(r.participant);
    m->receivers.push_back(FromInterfaceParticipant(r.participant));
    return manager->SaveMessage(m, GeneralCallback(arg, callback)) ? QH_OK : QH_QUEUE_FULL;
}

int32_t QhSaveDirectSmsHistoryMessage(_QhArg arg, _QhDirectSmsHistoryMessage r,
                                      QhCompletionCallback callback) {
    // Tested before the agent lookup, so a wrong kind gives QH_BAD_ARGUMENT even for an unknown
    // agent.
    if (r.kind != kKindDirectSms && r.kind != kKindDirectSms2) return QH_BAD_ARGUMENT;
    return Save(arg, callback, ReceiversReadable(r.receivers, r.receiverCount), [&] {
        auto m = NewMessage(r, r.kind);
        m->body = Text(r.body);
        SetParties(*m, r.sender, r.receivers, r.receiverCount);
        return m;
    });
}

int32_t QhSaveTimedSmsHistoryMessage(_QhArg arg, _QhTimedSmsHistoryMessage r,
                                     QhCompletionCallback callback) {
    return Save(arg, callback, ReceiversReadable(r.receivers, r.receiverCount), [&] {
        auto m = NewMessage(r, kKindTimedSms);
        m->body = Text(r.body);
        m->status = static_cast<int>(r.status & 0xFF);
        SetParties(*m, r.sender, r.receivers, r.receiverCount);
        return m;
    });
}

// Repeats the checks of Save in the same order, because a group event is a different record queued
// through SaveGroupEvent. Its kind field holds the event kind, and the group goes into its own
// member, not among the receivers.
int32_t QhSaveGroupEventHistoryMessage(_QhArg arg, _QhGroupEventHistoryMessage r,
                                       QhCompletionCallback callback) {
    CHistoryManager* manager = FindManager(arg.agent);
    if (!manager) return QH_NO_AGENT;
    if (!ReceiversReadable(r.receivers, r.receiverCount)) return QH_BAD_ARGUMENT;
    auto e = std::make_shared<_GroupEvent>();
    e->id = Text(r.messageId);
    e->time = r.time;
    e->kind = r.eventKind;
    e->body = Text(r.body);
    e->extend = Text(r.extend);
    SetParties(*e, r.sender, r.receivers, r.receiverCount);
    e->group = GroupParticipant(r.groupId, r.groupName, qhistroy::HISTORY_PARTICIPANT_GROUP);
    return manager->SaveGroupEvent(e, GeneralCallback(arg, callback)) ? QH_OK : QH_QUEUE_FULL;
}

}  // extern "C"
