// Plays a slow name server for code that asks the C library itself (libcurl's lookups): while
// held, a lookup of a name ending in ".held.test" blocks until Release (at most 20 s) and then
// finds nothing; every other lookup goes to the C library as usual.
//
// It replaces getaddrinfo for the whole test program, so include it in exactly one source file
// of a program.
#pragma once

#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

namespace talvex::testing {

class CHeldSystemLookup {
public:
    static CHeldSystemLookup& Instance() {
        static CHeldSystemLookup* held = new CHeldSystemLookup();  // lookups may outlive main
        return *held;
    }
    static bool IsHeldName(const char* name) {
        static const char kSuffix[] = ".held.test";
        const std::size_t n = name ? std::strlen(name) : 0;
        return n >= sizeof(kSuffix) - 1 &&
               std::strcmp(name + n - (sizeof(kSuffix) - 1), kSuffix) == 0;
    }

    void Hold() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = true;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = false;
        m_cv.notify_all();
    }
    // True once a held lookup is blocked (waits at most 10 s).
    bool WaitBlocked() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_blocked > 0; });
    }

    void Block() {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_blocked;
        m_cv.notify_all();
        m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return !m_held; });
        --m_blocked;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_held = false;
    int m_blocked = 0;
};

}  // namespace talvex::testing

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
    using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (talvex::testing::CHeldSystemLookup::IsHeldName(node)) {
        talvex::testing::CHeldSystemLookup::Instance().Block();
        return EAI_NONAME;
    }
    return real(node, service, hints, res);
}
