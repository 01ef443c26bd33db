// Fixtures for the file session tests: a signed-in session whose main thread is the test
// thread, the events a file session raised, and the files it wrote.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/NavConfiguration.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/core/tests/MainThreadQueue.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/share/FileSession.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/tests/Counterpart.h"

namespace qzbiz::testing_share {

inline std::wstring W(const std::string& s) { return qzsys::txtutil::convert_utf8_to_wcs(s); }
inline std::string U(const std::wstring& s) { return qzsys::txtutil::convert_wcs_to_utf8(s); }

class FileSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        persistence::init_cache_path(W(cache_.path().string()) + L"/");
        TAccountData account;
        account.m_internalId = L"700002";
        account.m_idType = ACCOUNT_ID_MOBILE_NO;
        ASSERT_EQ(session_.Initialize(31, account), 0);
        auto me = std::make_shared<CUser>();
        me->SetInternalId(L"700002");
        me->SetUri(L"sip:700002@example");
        session_.GetUserManager().SetCurrentUser(me);
    }
    void TearDown() override {
        session_.UnInitialize();
        persistence::init_cache_path(std::wstring());
    }

    // Replaces sections of the navigation configuration ("<http-applications>...").
    void Navigation(const std::string& section, const std::string& items) {
        qzsys::xml::CXmlDocument doc;
        doc.LoadXml(W("<" + section + ">" + items + "</" + section + ">"));
        auto& nav = session_.GetConfigurationManager().GetConfiguration().GetNavConfiguration();
        if (section == "http-applications")
            nav.GetHttpApplicationsConfiguration().LoadFromXml(*doc.RootElement());
        else
            nav.GetParametersConfiguration().LoadFromXml(*doc.RootElement());
    }

    // The callback that records every event the session raises on the main thread.
    CFileSession::EventCallback Recorder() {
        return [this](const CFileShareEventArgs& args) { events_.push_back(args); };
    }
    std::vector<int> EventTypes() const {
        std::vector<int> types;
        for (const auto& e : events_) types.push_back(e.m_eventType);
        return types;
    }
    // Runs the main thread's queue until done() holds (false after 30 s: a hung test fails).
    bool RunUntil(const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            mainThread_.Drain();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > give_up) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void Drain() { mainThread_.Drain(); }

    std::string NewFolder(const std::string& name) {
        const auto dir = files_.path() / name;
        std::filesystem::create_directories(dir);
        return dir.string();
    }

    qzsys_test::TempDir cache_;
    qzsys_test::TempDir files_;
    qzbiz_test::MainThreadQueue mainThread_;
    CSession session_;
    std::vector<CFileShareEventArgs> events_;
};

// A test clock: sleeps return at once and move it on, so back-offs and deadlines cost nothing.
struct CFakeClock {
    std::mutex mutex;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    std::vector<long> sleeps;  // milliseconds asked for, 1 ms pauses left out

    TBlockTransferClock Make(std::chrono::milliseconds requestLimit = std::chrono::seconds(20)) {
        TBlockTransferClock c;
        c.m_sleep = [this](std::chrono::milliseconds d) {
            std::lock_guard<std::mutex> lock(mutex);
            if (d.count() != 1) sleeps.push_back(long(d.count()));
            now += d;
        };
        c.m_now = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            return now;
        };
        c.m_limits.m_connectTimeout = std::chrono::milliseconds(5000);
        c.m_limits.m_totalTimeout = requestLimit;
        return c;
    }
    void Advance(std::chrono::milliseconds d) {
        std::lock_guard<std::mutex> lock(mutex);
        now += d;
    }
    std::vector<long> Sleeps() {
        std::lock_guard<std::mutex> lock(mutex);
        return sleeps;
    }
};

}  // namespace qzbiz::testing_share
