// Verification codes on the signed-in connection: requests the service
// answers 420 or 421 are parked and come back to their completion exactly
// once, whether the user answers, the re-send fails, or the user cancels.
#include <gtest/gtest.h>

#include "qzbiz/login/VerifyController.h"
#include "qzbiz/login/tests/LoginTestSupport.h"
#include "qzprotocol/PelqResponse.h"
#include "qzprotocol/TcpPelqConnection.h"
#include "testing/service/ServicePeer.h"

namespace {

using namespace login_test;
using namespace qzbiz;
namespace pelq = qzprotocol::pelq;
using talvex::testing::CServicePeer;

// Builds one scripted answer as JSON text: the status, one W header holding the challenge with the
// given type, and the reason document as the body. Leaving the reason out gives an empty body, as
// the 421 cases here do.
std::string Verification(int status, const std::string& type, const std::string& reason = {}) {
    return "{\"status\": " + std::to_string(status) + ", \"headers\": [[\"W\", " +
           JsonString("Verify algorithm=\"picc-ChineseFont\",type=\"" + type + "\"") +
           "]], \"body\": " + JsonString(reason) + "}";
}

class VerifyThreaded : public SignInTest {
protected:
    // Signs in on a peer whose SERVICE requests are answered as given.
    void SignIn(const std::vector<std::string>& serviceAnswers) {
        // Each answer becomes a rule of its own that applies once, so the first S request takes
        // the first answer, its re-send the second, and so on. The order of the vector is
        // therefore the order of the exchange.
        std::string rules;
        for (const auto& a : serviceAnswers)
            rules += "{\"method\": \"S\", \"times\": 1, \"actions\": [" + a + "]},";
        // The peer has to exist before the configuration is loaded, because its TCP port is
        // written into it.
        peer_ = std::make_unique<CServicePeer>(Script({Answer401(), Answer200()}, rules));
        HoldNavConfig(
            NavConfig(Address(peer_->TcpPort()), kRefused, kRefused, kRefused, "http://t/"));
        Login().AsyncLogin();
        ASSERT_TRUE(RunUntilReports(3));
        ASSERT_TRUE(Sap().IsSignedIn());
        // Connecting only after the sign-in means events_ holds just the challenges raised by the
        // S requests.
        Verifier().GetVerifySignal().connect(
            [this](const TVerifyEventArgs& e) { events_.push_back(e); });
    }
    CVerifyController& Verifier() { return session_.GetVerifyController(); }

    // Sends one SERVICE request; its outcomes are collected.
    void Send() {
        auto request = Sap().CreatePelqRequest(L"S");
        ASSERT_TRUE(request);
        // An answer is recorded as its status code and an outcome without one as the negated
        // package type, so one list of numbers can show both kinds and how often the completion
        // ran.
        Sap().SendPackage(request, [this](const pelq::TUplinkPelqPackage& p) {
            outcomes_.push_back(p.response ? p.response->StatusCode() : -p.type);
        });
    }
    std::vector<std::string> Services() {
        std::vector<std::string> out;
        // Picks the received messages whose start line begins with the method S; re-sends count
        // too, so the size tells how often the request really went out.
        for (const auto& r : peer_->Records("\"kind\": \"tcp_message\""))
            if (CServicePeer::Field(r, "start").rfind("S ", 0) == 0) out.push_back(r);
        return out;
    }

    std::unique_ptr<CServicePeer> peer_;
    std::vector<TVerifyEventArgs> events_;
    std::vector<int> outcomes_;
};

// Walks the longest path: 421, first code, 420, second code, 200. Each challenge gets a new
// handle, 1 and then 2, while the caller's completion sees the final 200 alone.
TEST_F(VerifyThreaded, A421Then420ChainEndsWithTheOriginalCompletionOnce) {
    SignIn(
        {Verification(421, "GeneralPic"),
         Verification(420, "GeneralSms",
                      "<results><reason text=\"type it\" tips=\"t\" refer-url=\"u\"/></results>"),
         "{\"status\": 200}"});
    Send();
    ASSERT_TRUE(RunUntil([&] { return events_.size() == 1; }));
    EXPECT_TRUE(outcomes_.empty()) << "a parked request's completion waits";
    EXPECT_EQ(events_[0].handle, 1u) << "no single sign-in verification came before";
    EXPECT_FALSE(events_[0].is420);
    EXPECT_EQ(events_[0].type, L"GeneralPic");
    EXPECT_EQ(events_[0].algorithm, L"picc-ChineseFont");
    // The 421 has an empty body, so there is nothing to fill the three texts from; the later 420
    // takes them from the attributes of its reason element.
    EXPECT_TRUE(events_[0].text.empty() && events_[0].tips.empty() && events_[0].referUrl.empty());
    EXPECT_TRUE(Verifier().IsSapCertificateHandle(1));

    ASSERT_TRUE(Verifier().SendVerifyPackage(L"ab12", L"pic-1", 1));
    ASSERT_TRUE(RunUntil([&] { return events_.size() == 2; }));
    EXPECT_EQ(events_[1].handle, 2u);
    EXPECT_TRUE(events_[1].is420);
    EXPECT_EQ(events_[1].text, L"type it");
    EXPECT_EQ(events_[1].tips, L"t");
    EXPECT_EQ(events_[1].referUrl, L"u");

    ASSERT_TRUE(Verifier().SendVerifyPackage(L"cd34", L"pic-2", 2));
    ASSERT_TRUE(RunUntil([&] { return !outcomes_.empty(); }));
    // Gives a second completion time to show up before the list is compared; without the wait a
    // duplicate could go unnoticed.
    Settle(5);
    EXPECT_EQ(outcomes_, std::vector<int>{200});
    EXPECT_FALSE(Verifier().IsSapCertificateHandle(1));
    EXPECT_FALSE(Verifier().IsSapCertificateHandle(2));

    auto sent = Services();
    ASSERT_EQ(sent.size(), 3u);
    // The backslashes are doubled because the record is JSON text, in which the quotes of the
    // header are themselves escaped.
    EXPECT_EQ(sent[1].find("Verify algorithm=\\\"picc-ChineseFont\\\",response=\\\"ab12\\\","
                           "chid=\\\"pic-1\\\",type=\\\"GeneralPic\\\"") != std::string::npos,
              true)
        << sent[1];
    EXPECT_NE(sent[2].find("response=\\\"cd34\\\",chid=\\\"pic-2\\\""), std::string::npos)
        << "the existing Verify header is rewritten";
    EXPECT_EQ(sent[2].find("ab12"), std::string::npos) << sent[2];
    // Code for a finished handle: nothing is sent.
    EXPECT_FALSE(Verifier().SendVerifyPackage(L"ef56", L"pic-3", 2));
}

TEST_F(VerifyThreaded, CancelGivesTheParkedAnswerOnceAndForgetsTheHandle) {
    SignIn({Verification(421, "GeneralPic")});
    Send();
    ASSERT_TRUE(RunUntil([&] { return events_.size() == 1; }));
    Verifier().CancelSendVerifyPackage(L"", 1);
    // Checked without running the loop: the cancel hands over the parked 421 before it returns.
    EXPECT_EQ(outcomes_, std::vector<int>{421});
    // Once the handle is forgotten, both a repeated cancel and a late code must find nothing to
    // act on.
    Verifier().CancelSendVerifyPackage(L"", 1);
    EXPECT_FALSE(Verifier().SendVerifyPackage(L"ab12", L"p", 1));
    Settle(5);
    EXPECT_EQ(outcomes_, std::vector<int>{421}) << "never a second time";
    EXPECT_EQ(Services().size(), 1u);
}

TEST_F(VerifyThreaded, ATypedCodeCannotAddAHeaderOrAParameter) {
    SignIn({Verification(421, "GeneralPic"), "{\"status\": 200}"});
    Send();
    ASSERT_TRUE(RunUntil([&] { return events_.size() == 1; }));
    // Every entry breaks the alphabet in some way: a quote, a line break, a blank, a backslash or
    // no character at all. None of them may use up the handle.
    for (const std::wstring code :
         {L"1\"\r\nX: 9", L"ab\",type=\"x", L"a b", L"12\\", L"", L"ab\ncd"}) {
        EXPECT_FALSE(Verifier().SendVerifyPackage(code, L"pic", 1));
    }
    // The picture id goes into the same header, so a bad id is refused even though the code beside
    // it is valid.
    EXPECT_FALSE(Verifier().SendVerifyPackage(L"ab12", L"p\",x=\"1", 1));
    EXPECT_TRUE(Verifier().IsSapCertificateHandle(1)) << "the user may type again";
    ASSERT_TRUE(Verifier().SendVerifyPackage(L"ab12", L"p-1", 1));
    ASSERT_TRUE(RunUntil([&] { return !outcomes_.empty(); }));
    EXPECT_EQ(outcomes_, std::vector<int>{200});
    // One original and one re-send: the refused attempts never reached the peer.
    EXPECT_EQ(Services().size(), 2u);
}

TEST_F(VerifyThreaded, AReSendThatTimesOutCompletesOnce) {
    SignIn({Verification(421, "GeneralPic"), "{\"none\": true}"});
    Send();
    ASSERT_TRUE(RunUntil([&] { return events_.size() == 1; }));
    ASSERT_TRUE(Verifier().SendVerifyPackage(L"ab12", L"p", 1));
    // The re-send must have arrived before the clock moves, or there would be no outstanding
    // request to time out.
    ASSERT_TRUE(RunUntil([&] { return Services().size() == 2; }));
    clock_.Advance(std::chrono::seconds(91));
    std::static_pointer_cast<pelq::CTcpPelqConnection>(Sap().GetUserAgent()->Connection())
        ->CheckTimeoutsNow();
    ASSERT_TRUE(RunUntil([&] { return !outcomes_.empty(); }));
    EXPECT_EQ(outcomes_, std::vector<int>{-pelq::eUplinkTimeOut});
    // The timeout has already completed the request, so this cancel must not deliver the parked
    // 421 on top of it.
    Verifier().CancelSendVerifyPackage(L"", 1);
    Settle(5);
    EXPECT_EQ(outcomes_.size(), 1u);
}

TEST_F(VerifyThreaded, A494AndA421WithoutChallengeGoStraightToTheCompletion) {
    SignIn({"{\"status\": 494}", "{\"status\": 421}"});
    Send();
    Send();
    ASSERT_TRUE(RunUntil([&] { return outcomes_.size() == 2; }));
    EXPECT_EQ(outcomes_, (std::vector<int>{494, 421}));
    EXPECT_TRUE(events_.empty());
    // Still 1, the number the first challenge carries in the other tests, so neither answer used
    // up a handle.
    EXPECT_EQ(Verifier().GetCertificateHandle(), 1) << "the counter did not move";
}

TEST(VerifyCodes, Alphabet) {
    EXPECT_TRUE(CVerifyController::IsValidCode(L"Ab9"));
    EXPECT_FALSE(CVerifyController::IsValidCode(L"Ab 9"));
    EXPECT_FALSE(CVerifyController::IsValidCode(L"\x4e2d"));
    // An empty picture id is accepted although an empty code is not.
    EXPECT_TRUE(CVerifyController::IsValidPictureId(L""));
    EXPECT_TRUE(CVerifyController::IsValidPictureId(L"a-b_c.d:1"));
    // A comma separates the parameters of the Verify header, so an id holding one could start
    // another parameter.
    EXPECT_FALSE(CVerifyController::IsValidPictureId(L"a,b"));
}

}  // namespace
