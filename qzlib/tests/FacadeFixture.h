// What the facade's tests share: a scratch cache folder, the main thread's wait for queued
// core work, agents made and deleted for a test, and a loopback listener that accepts and
// never answers (for requests that must stay pending).
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/AccountData.h"
#include "qzsys/QzFuncDispatcher.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/tests/Counterpart.h"

namespace qzlib_test {

inline std::mutex g_mutex;
inline std::condition_variable g_woken;
inline bool g_pending = false;

inline void Wake() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_pending = true;
    g_woken.notify_one();
}

// The main thread: runs queued core work until `done` holds; false after 30 s without it.
template <class Done>
bool Pump(Done done) {
    auto& dispatcher = qzsys::async::CQzFuncDispatcher::Instance();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    dispatcher.ProcessQzFuncDispatcherMessage();
    while (!done()) {
        {
            std::unique_lock<std::mutex> lock(g_mutex);
            g_woken.wait_for(lock, std::chrono::milliseconds(20), [] { return g_pending; });
            g_pending = false;
        }
        dispatcher.ProcessQzFuncDispatcherMessage();
        if (std::chrono::steady_clock::now() > until) return false;
    }
    return true;
}

// A loopback port that accepts connections into its backlog and never answers.
class SilentListener {
public:
    SilentListener() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(m_fd, 16);
        socklen_t length = sizeof addr;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &length);
        m_port = ntohs(addr.sin_port);
    }
    ~SilentListener() { close(m_fd); }
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A loopback port nothing listens on.
inline int ClosedPort() {
    int port = 0;
    {
        SilentListener probe;
        port = probe.Port();
    }
    return port;
}

// The core as a client program finds it after start-up: a scratch cache folder, the
// dispatcher waking the test's main thread, the global web request queue running.
class FacadeTest : public ::testing::Test {
protected:
    void SetUp() override {
        qzbiz::persistence::init_cache_path(
            qzsys::txtutil::convert_utf8_to_wcs(m_dir.path().string()) + L"/");
        qzsys::async::CQzFuncDispatcher::Instance().InitializeDispatcher(&Wake);
        ASSERT_TRUE(Global().Initialize());
    }
    void TearDown() override {
        for (int agent : m_agents) qzbiz::CFramework::Instance().DeleteSession(agent);
        Pump([] { return true; });
        Pump([] { return true; });
        Global().GetTestConnectManager().DestroyFlow();
        Global().UnInitialize();
        Global().SetProxySetting(qzprotocol::TProxySetting());
        Global().GetLocalConfiguration().Load(L"", L"");
        qzbiz::persistence::init_cache_path(std::wstring());
    }

    static qzbiz::CGlobalConfigManager& Global() {
        return qzbiz::CFramework::Instance().GetGlobalConfigManager();
    }

    // Local settings pointing the navigation (and the connection test) at `url`.
    static void UseNavigation(const std::string& url) {
        const std::wstring w = qzsys::txtutil::convert_utf8_to_wcs(url);
        Global().GetLocalConfiguration().Load(
            L"<ImpsConfiguration><AppSettings><NavigatorUrl>" + w +
                L"</NavigatorUrl><NavigatorUriCandidateIP></NavigatorUriCandidateIP>"
                L"<TestConnectionUrl>" +
                w + L"</TestConnectionUrl></AppSettings></ImpsConfiguration>",
            L"");
    }

    // An initialised agent for the account; deleted after the test.
    int MakeAgent(const qzbiz::TAccountData& account = qzbiz::TAccountData()) {
        auto session = std::make_shared<qzbiz::CSession>();
        const int agent = qzbiz::CFramework::Instance().AddSession(session);
        EXPECT_EQ(session->Initialize(agent, account), 0);
        m_agents.push_back(agent);
        return agent;
    }

    static std::shared_ptr<qzbiz::CSession> SessionOf(int agent) {
        std::shared_ptr<qzbiz::CSession> session;
        qzbiz::CFramework::Instance().TryGetSession(agent, session);
        return session;
    }

    // An agent id that the framework does not hold.
    static constexpr int kUnknownAgent = 9999;

    qzsys_test::TempDir m_dir;
    std::vector<int> m_agents;
};

inline std::string Narrow(const wchar_t* text) {
    return text ? qzsys::txtutil::convert_wcs_to_utf8(text) : std::string("(null)");
}

}  // namespace qzlib_test
