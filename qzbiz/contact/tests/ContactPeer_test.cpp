// The contact manager over a real signed-in connection: the session's Pelq
// stack connects to the loopback peer of the service, which answers the
// presence subscription and then pushes a presence notification.
#include <chrono>
#include <thread>

#include "qzbiz/contact/tests/ContactTestSupport.h"
#include "testing/service/ServicePeer.h"

namespace contact_test {
namespace {

using talvex::testing::CServicePeer;

using ContactPeerThreaded = ContactTest;

// The scripted rule answers a SUB for PresenceV4 with 200 and then sends a BN request of its own,
// so one subscribe call drives both the completion callback and the presence change. Contact 501
// is loaded first because the pushed body names its contact by that id.
TEST_F(ContactPeerThreaded, SubscriptionAndPresenceThroughTheLoopbackPeer) {
    LoadFromReg(
        R"(<contact-list version="1"><buddies><b i="501" u="sip:501@d.example" r="1"/></buddies></contact-list>)");
    CServicePeer peer(R"({"rules": [{"method": "SUB", "event": "PresenceV4", "actions": [
        {"status": 200},
        {"request": {"method": "BN", "uri": "sip:900@d.example",
                     "headers": [["I", "7"], ["Q", "1 BN"], ["N", "PresenceV4"]],
                     "body": "<events><event type=\"PresenceChanged\"><contacts><c id=\"501\"><p i=\"on the road\"/><pr b=\"400\" dt=\"PC\"/></c></contacts></event></events>"}}]}]})");
    pelq::TPelqConnectionConfig config;
    config.type = pelq::ePelqConnectionTcp;
    config.server = L"127.0.0.1";
    config.port = peer.TcpPort();
    std::shared_ptr<pelq::CPelqUserAgent> agent;
    bool connected = false;
    session_.GetPelqStack()->ConnectServer(config, [&](const pelq::TPelqConnectionResult& result) {
        agent = result.agent;
        connected = true;
    });
    // The flag ends the wait even when the connection fails; the agent is checked separately.
    ASSERT_TRUE(RunUntil([&] { return connected; }));
    ASSERT_TRUE(agent);
    // No registration is exchanged here, so the signed-in state is set by hand.
    sap().SetUserAgent(agent);
    sap().SetSignedIn(true);
    log_->Take();

    Result r;
    manager().AsyncSubscribePresenceBatchAll(Into(r));
    auto ann = list().FindContactById(L"501");
    // The reply and the notification are separate messages, so the callback alone doesn't show
    // that the presence has arrived.
    ASSERT_TRUE(RunUntil([&] { return r.runs == 1 && ann->IsOnline(); }));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(ann->GetPresence().GetMainPresence(), 400);
    EXPECT_EQ(ann->GetPresence().GetMoodPhrase(), L"on the road");
    // Mood and presence both changed, yet the contact is signalled once.
    EXPECT_EQ(log_->Take(), std::vector<std::string>{"info 4097 0x1 0"});

    auto got = peer.Records("\"kind\": \"tcp_message\"");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("SUB d.example PELQ/4.0"), std::string::npos) << got[0];
    EXPECT_NE(got[0].find(R"(["N", "PresenceV4"])"), std::string::npos) << got[0];
    EXPECT_NE(got[0].find(R"(["F", "900"])"), std::string::npos) << got[0];
    EXPECT_NE(got[0].find("v4default;mail-count;impresa"), std::string::npos) << got[0];
    // The connection manager lets go of the agent before it is disconnected.
    sap().SetUserAgent(nullptr);
    agent->Disconnect();
}

}  // namespace
}  // namespace contact_test
