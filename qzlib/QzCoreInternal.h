// What every function file of the client interface is built on: the agent look-up, the
// exception barrier with its one log record, the calling templates, the completion adapter,
// copies into caller buffers, and the query-result heap (QzHeap.h).
//
// Contract:
// - Main thread only, like the functions that use it.
// - find_session gives a session only for an agent that the framework holds and whose session
//   has been initialised (QzAgentInit): a session's managers do not exist before that, so an
//   agent that was created but not initialised counts as "no session" (QZ_NO_AGENT).
// - No exception leaves the barrier: a core exception (qz_exception) becomes
//   module * 65536 + code, any other exception QZ_FAILED; each writes one Biz error record
//   under "QzAPI" (none with ELogForm::kSilent).
// - A completion made by make_completion calls its callback at most once, with the caller's
//   record and the result in its third word; a null callback is never called.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "qzbiz/core/AsyncResult.h"
#include "qzbiz/core/Session.h"
#include "qzlib/QzHeap.h"
#include "qzlib/QzLib.h"
#include "qzsys/QzException.h"

namespace qzbiz {
class CGlobalConfigManager;
}

namespace qzlib {

// The session of an initialised agent, or null.
std::shared_ptr<qzbiz::CSession> find_session(int agentId);
// Whether the framework holds the agent at all (initialised or not).
bool agent_exists(int agentId);
qzbiz::CGlobalConfigManager& global_config();

// (module << 16) | code, as a signed 32-bit result.
inline int exception_result(const qz_exception& e) {
    return static_cast<int>((static_cast<std::uint32_t>(e.get_module()) << 16) | e.get_code());
}

// How the barrier logs what it caught.
enum class ELogForm {
    kNamedSummary,    // summary: function name + " Exception", detail: the full message
    kMessageSummary,  // summary: the full message, detail empty
    kSilent,          // nothing logged
};

void log_api_exception(const wchar_t* function, ELogForm form, const std::wstring& message);

// Runs `body` (returning an int result) behind the barrier.
template <class Body>
int guarded(const wchar_t* function, Body&& body, ELogForm form = ELogForm::kNamedSummary) {
    try {
        return std::forward<Body>(body)();
    } catch (const qz_exception& e) {
        log_api_exception(function, form, e.get_full_msg());
        return exception_result(e);
    } catch (const std::exception& e) {
        const char* what = e.what();
        log_api_exception(function, form,
                          std::wstring(what, what + std::char_traits<char>::length(what)));
        return QZ_FAILED;
    } catch (...) {
        log_api_exception(function, form, L"unknown exception");
        return QZ_FAILED;
    }
}

// Runs `body` (returning a value) behind the barrier; `onException` is returned when it throws.
template <class T, class Body>
T guarded_value(const wchar_t* function, T onException, Body&& body,
                ELogForm form = ELogForm::kNamedSummary) {
    T value = onException;
    const int result = guarded(
        function,
        [&]() {
            value = std::forward<Body>(body)();
            return QZ_OK;
        },
        form);
    return result == QZ_OK ? value : onException;
}

// The forwarding template: the agent's session, its manager through `getter`, then
// `method(manager)`, behind the barrier. QZ_NO_AGENT, QZ_OK or the exception's result.
template <class Manager, class Method>
int call_session_manager_method(const wchar_t* function, int agentId,
                                Manager& (qzbiz::CSession::*getter)(), Method&& method) {
    auto session = find_session(agentId);
    if (!session) return QZ_NO_AGENT;
    return guarded(function, [&]() {
        std::forward<Method>(method)(((*session).*getter)());
        return QZ_OK;
    });
}

// The same, storing what `method(manager)` returns through `out` (left alone on failure).
template <class Manager, class Out, class Method>
int call_session_manager_method_ex(const wchar_t* function, int agentId,
                                   Manager& (qzbiz::CSession::*getter)(), Out* out,
                                   Method&& method) {
    auto session = find_session(agentId);
    if (!session) return QZ_NO_AGENT;
    return guarded(function, [&]() {
        auto value = std::forward<Method>(method)(((*session).*getter)());
        if (out) *out = static_cast<Out>(value);
        return QZ_OK;
    });
}

// The core's completion for an asynchronous facade call: result 0 when OK, else the status code.
qzbiz::AsyncCallback make_completion(_QzAsyncArgs args, QzAsyncCallback callback);

// A wide text argument, null counting as empty.
inline std::wstring text_or_empty(const wchar_t* text) {
    return text ? std::wstring(text) : std::wstring();
}

// Copies `text` and its terminator into a caller buffer of `capacity` characters. False, with
// an empty text written when there is room for one, when it does not fit: a longer text is
// never cut short or written past the capacity.
bool copy_to_buffer(const std::wstring& text, wchar_t* buffer, std::uint32_t capacity);

}  // namespace qzlib
