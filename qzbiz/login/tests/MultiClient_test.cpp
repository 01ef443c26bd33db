// The account's other endpoints and the temporary password, over a signed-in
// session whose connection keeps what is sent.
#include "qzbiz/contact/tests/ContactTestSupport.h"
#include "qzbiz/login/MultiClientManager.h"

namespace contact_test {
namespace {

class MultiClientTest : public ContactTest {
protected:
    CMultiClientManager& multi() { return session_.GetMultiClientManager(); }
    // Flattens the list to "self|id,type,caps|id,type,caps", so one string comparison checks the
    // self id, the order and all three attributes. An empty list leaves the self id alone, such as
    // "pc-9".
    std::string Endpoints() {
        std::string out = U8(multi().GetSelfEndpoint());
        for (const auto& e : multi().GetEndpoints())
            out += "|" + U8(e.m_deviceId) + "," + U8(e.m_deviceType) + "," + U8(e.m_deviceCaps);
        return out;
    }
};

TEST_F(MultiClientTest, AnAnnouncementReplacesTheListAndSkipsIncompleteEndpoints) {
    NotifyBN(L"UpdateEndpoint",
             R"(<events><event type="EndpointChanged" self="pc-1"><endpoints>
                <endpoint device-id="pc-1" device-type="PC" device-caps="ff"/>
                <endpoint device-id="ph-2" device-type="SMARTPHONE"/>
                <endpoint device-id="web-3" device-type="WEB" device-caps="1"/>
                </endpoints></event></events>)");
    // ph-2 has no device-caps and is dropped without spoiling the entries around it, while pc-1
    // stays listed although it is also the self endpoint.
    EXPECT_EQ(Endpoints(), "pc-1|pc-1,PC,ff|web-3,WEB,1");
    EXPECT_TRUE(connection_->responses.empty()) << "the announcement is not answered";

    // Nothing else changes the list.
    for (auto [event, body] : std::vector<std::pair<std::wstring, std::string>>{
             {L"contact", R"(<events><event type="EndpointChanged" self="x"/></events>)"},
             {L"UpdateEndpoint", R"(<events><event type="Other" self="x"/></events>)"},
             {L"UpdateEndpoint", R"(<events><event type="EndpointChanged"/></events>)"},
             {L"UpdateEndpoint", "not < xml"},
             {L"UpdateEndpoint", ""}}) {
        // The cases run over the same state, so a body that changed the self id or the list would
        // fail at its own step: a wrong event name, a wrong event type, a missing self attribute,
        // unreadable XML and an empty body.
        NotifyBN(event, body);
        EXPECT_EQ(Endpoints(), "pc-1|pc-1,PC,ff|web-3,WEB,1") << body;
    }
    Notify(L"M", L"UpdateEndpoint", R"(<events><event type="EndpointChanged" self="x"/></events>)");
    EXPECT_EQ(Endpoints(), "pc-1|pc-1,PC,ff|web-3,WEB,1") << "only BN requests";

    NotifyBN(L"UpdateEndpoint", R"(<events><event type="EndpointChanged" self="pc-9"/></events>)");
    EXPECT_EQ(Endpoints(), "pc-9") << "without endpoints the list is empty";
}

TEST_F(MultiClientTest, TempPasswordMapsEveryOutcomeOnce) {
    struct Case {
        int status;
        std::string body;
        int code;
        std::string password;
    };
    // Status 200 needs a readable document: "<results/>" succeeds with an empty password, while an
    // empty or unparsable body fails with detail 1, the same as status 1. Status 0 maps to detail
    // 2, and 486 is passed on as its own detail.
    for (const Case& c :
         std::vector<Case>{{200, "<results><password>t3mp</password></results>", 0, "t3mp"},
                           {200, "<results/>", 0, ""},
                           {200, "", Code(2001, 2, 1), ""},
                           {200, "not xml", Code(2001, 2, 1), ""},
                           {0, "", Code(2001, 2, 2), ""},
                           {1, "", Code(2001, 2, 1), ""},
                           {486, "", Code(2001, 2, 486), ""}}) {
        // Starting code at -1 keeps a completion that never ran apart from success, which is 0.
        int runs = 0, code = -1;
        std::wstring password;
        multi().GetTempPwd([&](const CAsyncResult& r, const std::wstring& p) {
            ++runs;
            code = r.GetStatusCode();
            password = p;
        });
        EXPECT_EQ(Request().Method(), L"S");
        EXPECT_EQ(EventOf(), "GetTempPwd");
        EXPECT_EQ(Body(), "");
        Answer(c.status, c.body);
        // Draining before the checks lets a completion queued for the main thread count, including
        // an unwanted second one.
        main_.Drain();
        EXPECT_EQ(runs, 1) << c.body;
        EXPECT_EQ(code, c.code) << c.body;
        EXPECT_EQ(U8(password), c.password);
    }
}

TEST_F(MultiClientTest, TempPasswordWithoutConnectionFailsOnceWithoutSending) {
    sap().SetSignedIn(false);
    sap().SetUserAgent(nullptr);
    int runs = 0, code = -1;
    multi().GetTempPwd([&](const CAsyncResult& r, const std::wstring& p) {
        ++runs;
        code = r.GetStatusCode();
        EXPECT_TRUE(p.empty());
    });
    main_.Drain();
    // The check on p inside the callback proves nothing if the callback never runs; the count of
    // one closes that gap.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(code, Code(2001, 2, 1));
    EXPECT_EQ(SentCount(), 0u);
}

}  // namespace
}  // namespace contact_test
