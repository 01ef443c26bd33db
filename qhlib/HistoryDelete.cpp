// The flat interface's deletions.
#include <string>
#include <vector>

#include "qhlib/History.h"
#include "qhlib/HistoryManager.h"
#include "qhlib/HistoryResultCodes.h"

using qhistroy::CFramework;
using qhistroy::CHistoryManager;
using qhistroy::CSession;

namespace {

// The bits 4, 8, 0x1000000, 0x2000000 and 0x4000000, the same kinds the text export selects from
// smsmessage.
constexpr int32_t kSmsKinds = 0x700000C;
constexpr int32_t kDirectSmsKinds = 0x3000000;

// Null when the agent has no session; callers turn that into QH_NO_AGENT.
CHistoryManager* FindManager(int32_t agent) {
    std::shared_ptr<CSession> session;
    if (!CFramework::Instance().TryGetSession(agent, session)) return nullptr;
    return session->GetHistoryManager();
}

// Adapts the caller's callback to the manager's completion. arg is captured by value because the
// interface call may have returned by the time the completion runs. Each completion fills its own
// copy, with the result derived from both the code and the result passed in. A null callback is
// accepted and the outcome is then not reported.
qhistroy::CompletionFunction GeneralCallback(_QhArg arg, QhCompletionCallback callback) {
    return [arg, callback](int code) {
        _QhArg out = arg;
        out.result = qhistroy::InterfaceResult(code, arg.result);
        if (callback) callback(out);
    };
}

// Copies the caller's strings, so nothing queued depends on those pointers later. A count of 0
// succeeds with an empty list, even with a null array; one null entry refuses the whole call.
bool Texts(uint32_t count, const wchar_t* const* texts, std::vector<std::wstring>& out) {
    if (count > 0 && !texts) return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (!texts[i]) return false;
        out.emplace_back(texts[i]);
    }
    return true;
}

// Runs queue at once, before returning, which is why the lambdas below may capture their locals by
// reference. QH_OK only says that the request was handed to the manager; the outcome comes through
// the callback. With QH_NO_AGENT the callback is not called.
template <class Queue>
int32_t Delete(const _QhArg& arg, Queue queue) {
    CHistoryManager* manager = FindManager(arg.agent);
    if (!manager) return QH_NO_AGENT;
    queue(*manager);
    return QH_OK;
}

}  // namespace

extern "C" {

int32_t QhDeleteContactsHistoryMessage(_QhArg arg, uint32_t uriCount, const wchar_t* const* uris,
                                       QhCompletionCallback callback) {
    std::vector<std::wstring> peers;
    // Arguments are checked before the agent, so a bad list gives QH_BAD_ARGUMENT even for an
    // unknown agent.
    if (!Texts(uriCount, uris, peers)) return QH_BAD_ARGUMENT;
    return Delete(arg, [&](CHistoryManager& m) {
        m.BeginDeleteContactsMessage(peers, GeneralCallback(arg, callback));
    });
}

int32_t QhDeleteDirectSmsHistoryMessage(_QhArg arg, uint32_t uriCount, const wchar_t* const* uris,
                                        QhCompletionCallback callback) {
    // Direct SMS live among the SMS rows, not among the chats.
    return QhDeleteContactSmsHistoryMessage(arg, uriCount, uris, kDirectSmsKinds, callback);
}

int32_t QhDeleteGroupHistoryMessage(_QhArg arg, uint32_t uriCount, const wchar_t* const* uris,
                                    QhCompletionCallback callback) {
    std::vector<std::wstring> groups;
    if (!Texts(uriCount, uris, groups)) return QH_BAD_ARGUMENT;
    return Delete(arg, [&](CHistoryManager& m) {
        m.BeginDeleteGroupMessage(groups, GeneralCallback(arg, callback));
    });
}

int32_t QhDeleteSelfSmsHistoryMessage(_QhArg arg, QhCompletionCallback callback) {
    return Delete(
        arg, [&](CHistoryManager& m) { m.BeginDeleteSelfMessage(GeneralCallback(arg, callback)); });
}

int32_t QhDeleteCurrentUserSendSmsHistoryMessage(_QhArg arg, uint32_t idCount,
                                                 const wchar_t* const* ids,
                                                 QhCompletionCallback callback) {
    std::vector<std::wstring> list;
    if (!Texts(idCount, ids, list)) return QH_BAD_ARGUMENT;
    return Delete(arg, [&](CHistoryManager& m) {
        m.BeginDeleteCurrentUserSendSmsHistoryMessage(list, GeneralCallback(arg, callback));
    });
}

int32_t QhDeleteContactSmsHistoryMessage(_QhArg arg, uint32_t peerCount,
                                         const wchar_t* const* peers, int32_t mask,
                                         QhCompletionCallback callback) {
    // One SMS bit is enough, and the mask is passed on whole: 0x10 is refused, 0x14 passes because
    // of bit 4.
    if ((mask & kSmsKinds) == 0) return QH_BAD_ARGUMENT;
    std::vector<std::wstring> list;
    if (!Texts(peerCount, peers, list)) return QH_BAD_ARGUMENT;
    return Delete(arg, [&](CHistoryManager& m) {
        m.BeginDeleteContactSmsHistoryMessage(list, mask, GeneralCallback(arg, callback));
    });
}

int32_t QhDeleteHistoryMessage(_QhArg arg, uint32_t count, const _QhMessageKey* keys,
                               QhCompletionCallback callback) {
    // Unlike the lists above, an empty key list is refused.
    if (count == 0 || !keys) return QH_BAD_ARGUMENT;
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    for (uint32_t i = 0; i < count; ++i) {
        if (!keys[i].messageId || !keys[i].peer) return QH_BAD_ARGUMENT;
        // The order is message id, then peer.
        pairs.emplace_back(keys[i].messageId, keys[i].peer);
    }
    return Delete(arg, [&](CHistoryManager& m) {
        m.BeginDeleteMessageByID(pairs, GeneralCallback(arg, callback));
    });
}

int32_t QhClearHistoryMessage(_QhArg arg, int32_t mask, QhCompletionCallback callback) {
    // The mask is passed on as given; the SMS check above does not apply here.
    return Delete(arg, [&](CHistoryManager& m) {
        m.BeginDeleteMessageByType(mask, GeneralCallback(arg, callback));
    });
}

int32_t QhClearAllHistoryMessage(_QhArg arg, QhCompletionCallback callback) {
    return Delete(arg, [&](CHistoryManager& m) {
        m.BeginClearAllHistoryMessage(GeneralCallback(arg, callback));
    });
}

int32_t QhDeleteGroupEventHistoryMessage(_QhArg arg, QhCompletionCallback callback) {
    return Delete(arg, [&](CHistoryManager& m) {
        m.BeginDeleteGroupEventHistoryMessage(GeneralCallback(arg, callback));
    });
}

// Calls the manager directly and has no callback. QH_OK means that the manager was found, not that
// a deletion was running.
int32_t QhAbortDeleteHistoryMessage(int32_t agent) {
    CHistoryManager* manager = FindManager(agent);
    if (!manager) return QH_NO_AGENT;
    manager->AbortDeleteHistoryMessage();
    return QH_OK;
}

}  // extern "C"
