// Stand-in for the facade core's helpers until that core lands on this branch: the same
// names and contracts, the least of them. Removed when the branches meet.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qzbiz/core/AsyncResult.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/Session.h"
#include "qzlib/QzPreMerge.h"
#include "qzsys/QzException.h"

namespace qzlib {

// The framework may already hold a session that has not finished initialising; it is refused here
// too, so callers see one kind of "no agent". The returned pointer shares ownership, so the
// session outlives the call that looked it up.
inline std::shared_ptr<qzbiz::CSession> find_session(int agentId) {
    std::shared_ptr<qzbiz::CSession> session;
    if (!qzbiz::CFramework::Instance().TryGetSession(agentId, session)) return nullptr;
    if (!session || !session->IsInitialized()) return nullptr;
    return session;
}

inline qzbiz::CGlobalConfigManager& global_config() {
    return qzbiz::CFramework::Instance().GetGlobalConfigManager();
}

inline std::wstring text_or_empty(const wchar_t* text) {
    return text ? std::wstring(text) : std::wstring();
}

// Runs the body at once on the calling thread, so bodies may capture locals by reference. No
// exception leaves it, which matters because the callers are C functions.
template <class Body>
int guarded(const wchar_t*, Body&& body) {
    try {
        return body();
    } catch (const qz_exception& e) {
        // The module goes above the low 16 bits: module 3 with code 7 gives 3 * 65536 + 7 =
        // 196615.
        return static_cast<int>((static_cast<std::uint32_t>(e.get_module()) << 16) | e.get_code());
    } catch (...) {
        return QZ_FAILED;
    }
}

inline qzbiz::AsyncCallback make_completion(_QzAsyncArgs args, QzAsyncCallback callback) {
    // The lambda is mutable because it writes the result into its own copy of the arguments.
    return [args, callback](const qzbiz::CAsyncResult& result) mutable {
        args.result = result.IsOK() ? 0 : result.GetStatusCode();
        if (callback) callback(args);
    };
}

namespace premerge {
inline std::map<const void*, std::vector<std::shared_ptr<void>>>& heap() {
    // Holding shared_ptr<void> lets one list own blocks of different types, since each pointer
    // remembers its own deleter.
    static std::map<const void*, std::vector<std::shared_ptr<void>>> map;
    return map;
}
}  // namespace premerge

// Drops all blocks filed under the root at once; an unknown root does nothing.
inline void qz_free(const void* root) { premerge::heap().erase(root); }
inline std::size_t qz_heap_root_count() { return premerge::heap().size(); }

inline const wchar_t* qz_copy_text(const void* root, const std::wstring& text) {
    auto copy = std::make_shared<std::wstring>(text);
    premerge::heap()[root].push_back(copy);
    return copy->c_str();
}

template <class T>
T* qz_allocate_array(const void* root, std::size_t n) {
    // Returns before the map is touched, so an empty array leaves no root behind.
    if (n == 0) return nullptr;
    std::shared_ptr<T> array(new T[n](), std::default_delete<T[]>());
    premerge::heap()[root].push_back(array);
    return array.get();
}

}  // namespace qzlib
