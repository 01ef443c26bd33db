// The weather report against a loopback stand-in of the weather service.
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/UserConfiguration.h"
#include "qzbiz/login/AccountManager.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/login/WeatherReportManager.h"
#include "qzbiz/login/tests/PeripheryResponder.h"
#include "qzsys/ClientLogger.h"

namespace periphery_test {
namespace {

// Runs the weather manager against the responder and collects each signal as a whole list, so the
// number of signals and their contents can be checked separately.
class WeatherTest : public CPeripheryTest {
protected:
    void SetUp() override {
        CPeripheryTest::SetUp();
        // A fatal failure in the base SetUp does not stop this one by itself, and the lines below
        // need what the base prepared.
        if (HasFatalFailure()) return;
        // The ability belongs to the process-wide framework and outlives the test, so the old
        // value is kept here and put back in TearDown.
        ability_ = Ability().GetClientConstantAbility();
        Ability().SetClientConstantAbility(0x1000000);
        // The repeat mark is static: a failure in an earlier test would otherwise decide whether
        // this one sees a repetition.
        CWeatherReportManager::ResetRepeatMark();
        // The blank, the ampersand and the equals sign would split the query into extra fields if
        // the credential were not encoded.
        session_.GetLoginManager().SetSsiCredential(L"k3r nel&c=x");
        slot_ = weather().GetWeatherReportSignal().connect(
            [this](const std::vector<CWeatherReport>& r) { signals_.push_back(r); });
    }
    void TearDown() override {
        // The slot writes to signals_, so it is cut before anything else is taken down.
        slot_.disconnect();
        Ability().SetClientConstantAbility(ability_);
        CWeatherReportManager::ResetRepeatMark();
        CPeripheryTest::TearDown();
    }
    static CClientConstantAbility& Ability() {
        return CFramework::Instance().GetGlobalConfigManager().ClientConstantAbility();
    }
    CWeatherReportManager& weather() { return session_.GetWeatherReportManager(); }
    void UseService(const std::string& folder) {
        // The folder in the address selects the responder's answer; calling this again in mid-test
        // switches to another one.
        LoadApplications(L"<weather-info-url>" + responder_->Https(folder) +
                         L"</weather-info-url>");
    }
    // Asks once and waits for `count` signals in all.
    void AskAndWait(size_t count) {
        weather().AsyncGetWeatherReport();
        ASSERT_TRUE(Drain([&] { return signals_.size() >= count; }));
    }

    uint32_t ability_ = 0;
    boost::signals2::connection slot_;
    std::vector<std::vector<CWeatherReport>> signals_;
};

TEST_F(WeatherTest, TheDefaultRegionAndTheCredentialAreEncodedAndTheReportParsed) {
    UseService("/weather/");
    // Every part is followed by a dot, so CN, 10 and 100 become CN.10.100. with a dot at the end.
    user_->GetCarrierRegion().m_parts[0] = L"CN";
    user_->GetCarrierRegion().m_parts[1] = L"10";
    user_->GetCarrierRegion().m_parts[2] = L"100";
    AskAndWait(1);
    // Each call to Next takes one recorded request, so the calls must keep step with the requests
    // sent.
    TSeen seen = responder_->Next();
    EXPECT_EQ(seen.Py("r['m']"), "GET");
    EXPECT_EQ(seen.Py("r['p']"), "/weather/GetWeatherInfo.aspx");
    EXPECT_EQ(seen.Py("r['q']['Region']"), "['CN.10.100.']");
    EXPECT_EQ(seen.Py("r['q']['c']"), "['k3r nel&c=x']") << "the credential is one value";
    EXPECT_EQ(seen.Py("sorted(r['q'])"), "['Region', 'c']");

    ASSERT_EQ(signals_.size(), 1u);
    ASSERT_EQ(signals_[0].size(), 2u);
    const CWeatherReport& day = signals_[0][0];
    EXPECT_EQ(day.m_date, L"2026-12-19");
    EXPECT_EQ(day.m_description, L"sunny");
    EXPECT_EQ(day.m_temperature, L"1~9");
    EXPECT_EQ(day.m_windDirection, L"N");
    EXPECT_EQ(day.m_windPower, L"3");
    EXPECT_EQ(day.m_codes, (std::vector<std::wstring>{L"0", L"1"}));
    EXPECT_EQ(signals_[0][1].m_codes, std::vector<std::wstring>{L"7"});
    EXPECT_EQ(signals_[0][1].m_description, L"");
    EXPECT_EQ(weather().GetReportCity(), L"Talvex City");

    // Another carrier uses the own region; a configured region wins when the
    // default flag is clear, and cannot add a field either.
    user_->SetCarrier(L"OTHER");
    // Only the first part is set; the two empty ones keep their dots, which gives U1 followed by
    // three dots.
    user_->GetUserRegion().m_parts[0] = L"U1";
    AskAndWait(2);
    EXPECT_EQ(responder_->Next().Py("r['q']['Region']"), "['U1...']");
    CUserConfiguration& settings =
        session_.GetConfigurationManager().GetConfiguration().GetUserConfiguration();
    settings.SetWeatherUseDefault(false);
    settings.SetWeatherRegion(L"R 1&x=2");
    AskAndWait(3);
    TSeen third = responder_->Next();
    EXPECT_EQ(third.Py("r['q']['Region']"), "['R 1&x=2']");
    EXPECT_EQ(third.Py("sorted(r['q'])"), "['Region', 'c']");
}

TEST_F(WeatherTest, UnusableAnswersRaiseEmptyListsAndOnlyTheFirstFailureRepeats) {
    UseService("/weather/");
    // A good answer first, so there is a city name that the unusable answers below must leave
    // alone.
    AskAndWait(1);
    responder_->Next();
    for (const char* folder : {"/empty/", "/other/", "/text/", "/nocity/"}) {
        UseService(folder);
        const size_t before = signals_.size();
        AskAndWait(before + 1);
        responder_->Next();
        // This answer still yields one report, only without codes, while the other folders give an
        // empty list.
        if (std::string(folder) == "/nocity/") {
            ASSERT_EQ(signals_.back().size(), 1u);
            EXPECT_TRUE(signals_.back()[0].m_codes.empty());
        } else {
            EXPECT_TRUE(signals_.back().empty()) << folder;
        }
        EXPECT_EQ(weather().GetReportCity(), L"Talvex City") << folder;
    }
    // Two failures in a row: the first repeats at once, the repetition not.
    UseService("/fail/");
    const size_t before = signals_.size();
    // One question, two signals: the failed request and its repetition each raise one.
    AskAndWait(before + 2);
    main_.Drain();
    responder_->Next();
    responder_->Next();
    EXPECT_EQ(signals_.size(), before + 2);
    EXPECT_TRUE(signals_.back().empty());
    // The repeat mark is now set, so this question brings a single signal.
    AskAndWait(before + 3);
    responder_->Next();
    main_.Drain();
    EXPECT_EQ(signals_.size(), before + 3) << "no second repetition in this process";
}

TEST_F(WeatherTest, WithoutTheAbilityNothingIsSent) {
    // This value lacks the 0x1000000 bit that SetUp turns on.
    Ability().SetClientConstantAbility(0x2010003);  // the desktop client's bits
    UseService("/weather/");
    weather().AsyncGetWeatherReport();
    main_.Drain();
    EXPECT_TRUE(signals_.empty());
    // The next request the responder sees is this probe, not a weather request.
    Ability().SetClientConstantAbility(0x1000000);
    AskAndWait(1);
    EXPECT_EQ(responder_->Next().Py("r['p']"), "/weather/GetWeatherInfo.aspx");
    // Two questions but one request on the wire: the count includes the question that sent
    // nothing.
    EXPECT_EQ(weather().GetRequestCount(), 2);
}

TEST_F(WeatherTest, NoCredentialPasswordOrCredentialAddressReachesTheLogs) {
    qzsys_test::TempDir logs;
    const std::wstring folder = W(logs.path().string());
    ASSERT_TRUE(qzsys::ClientLogger::InitClientLogger({folder.c_str(), L"", 255, 20, 1, nullptr}));
    session_.GetLoginManager().SetSsiCredential(L"Cr3dential-x");
    for (const char* path : {"/fail/", "/text/"}) {
        UseService(path);
        const size_t before = signals_.size();
        weather().AsyncGetWeatherReport();
        // Waits for growth rather than a fixed number, since a first failure may raise two
        // signals.
        ASSERT_TRUE(Drain([&] { return signals_.size() > before; }));
    }
    LoadServers(L"<sub-service>" + responder_->Https("/acct/e401") +
                L"</sub-service><update-pwd>http://127.0.0.1:1/x</update-pwd>");
    int runs = 0;
    session_.GetAccountManager().AsyncSubscribe(L"138", L"Secr3t-pw", L"v",
                                                [&](const CAsyncResult&) { ++runs; });
    session_.GetAccountManager().AsyncChangePassword(L"138", L"Secr3t-pw", L"s",
                                                     [&](const CAsyncResult&) { ++runs; });
    // Both account calls must have ended before the log is closed, or their entries could be
    // missing from the search.
    ASSERT_TRUE(Drain([&] { return runs == 2; }));
    main_.Drain();
    qzsys::ClientLogger::TermClientLogger();
    // Proves that something was logged; against empty logs the searches below would pass without
    // meaning anything.
    EXPECT_EQ(qzsys_test::run({"grep", "-rlq", "Record", logs.path().string()}).exit_code, 0)
        << "the run was logged";
    for (const char* secret : {"Cr3dential", "Secr3t", "c=", "ssic"}) {
        auto grep = qzsys_test::run({"grep", "-rl", secret, logs.path().string()});
        // grep returns 1 for no match and 2 for an error, so a folder that cannot be read fails
        // the test too.
        EXPECT_EQ(grep.exit_code, 1) << secret << " in " << grep.out;
    }
}

}  // namespace
}  // namespace periphery_test
