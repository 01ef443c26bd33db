// A chat over real connections: the session's Pelq stack connects to the
// loopback peer of the service, which plays the main server and, on a second
// connection, the conversation server; the message sent is answered 200 and
// stored, and the peer's own message arrives and is stored too.
#include <chrono>
#include <thread>

#include "qzbiz/message/tests/ConversationTestSupport.h"
#include "testing/service/ServicePeer.h"

namespace message_test {
namespace {

using talvex::testing::CServicePeer;

// The service's side of a chat on a conversation server, for the peer.
inline const char kChatScript[] = R"({"rules": [
  {"method": "S", "event": "StartChat", "actions": [
    {"status": 200, "headers": [["A", "CS address=\"127.0.0.1:1\",credential=\"tok-1\""]]}]},
  {"method": "R", "actions": [{"status": 200, "headers": [["X", "600"], ["K", "text/html-fragment"]]}]},
  {"method": "S", "event": "InviteBuddy", "actions": [
    {"status": 200},
    {"request": {"method": "BN", "uri": "sip:900@d.example",
                 "headers": [["F", "sip:501@d.example"], ["I", "1"], ["Q", "1 BN"], ["N", "conversation"]],
                 "body": "<events><event type=\"UserEntered\"><member uri=\"sip:501@d.example\"/></event></events>"}}]},
  {"method": "M", "actions": [
    {"status": 200},
    {"request": {"method": "M", "uri": "sip:900@d.example",
                 "headers": [["F", "sip:501@d.example"], ["I", "1"], ["Q", "2 M"], ["C", "text/plain"]],
                 "body": "hi back"}}]}
]})";

using ConversationPeerThreaded = ConversationTest;

TEST_F(ConversationPeerThreaded, AChatOnAConversationServerThroughTheLoopbackPeer) {
    ASSERT_TRUE(session_.GetHistoryManager().Initialize());
    CServicePeer peer(kChatScript);
    pelq::TPelqConnectionConfig config;
    config.type = pelq::ePelqConnectionTcp;
    config.server = L"127.0.0.1";
    config.port = peer.TcpPort();
    std::shared_ptr<pelq::CPelqUserAgent> agent;
    bool connected = false;
    session_.GetPelqStack()->ConnectServer(config, [&](const pelq::TPelqConnectionResult& r) {
        agent = r.agent;
        connected = true;
    });
    ASSERT_TRUE(RunUntil([&] { return connected; }));
    ASSERT_TRUE(agent);
    sap().SetUserAgent(agent);
    sap().SetSignedIn(true);
    // The server named in the StartChat answer is the peer itself.
    manager().SetCsConnector([&](pelq::TPelqConnectionConfig cs, pelq::PelqConnectCallback done) {
        csConfigs_.push_back(cs);
        cs.port = peer.TcpPort();
        session_.GetPelqStack()->ConnectServer(cs, std::move(done));
    });

    auto dialog = manager().OpenConversation(Buddy("501")->GetHandle())->GetCurrentDialog();
    ASSERT_TRUE(RunUntil([&] { return dialog->GetDialogStatus() == DIALOG_STATUS_ESTABLISHED; }));
    ASSERT_EQ(csConfigs_.size(), 1u);
    EXPECT_EQ(csConfigs_[0].port, 1);
    ASSERT_TRUE(dialog->UseCSServer());
    clog_->Take();

    auto message = manager().AsyncSendImMessage(dialog, L"<b>hello</b> peer", 1, false);
    ASSERT_TRUE(
        RunUntil([&] { return !clog_->Take().empty() || dialog->GetSendsInFlight() == 0; }));
    ASSERT_TRUE(RunUntil([&] {
        // our answer to the peer's own message
        for (const auto& r : peer.Records("PELQ/4.0 200 OK"))
            if (r.find(R"(["Q", "2 M"])") != std::string::npos) return true;
        return false;
    }));
    ASSERT_TRUE(RunUntil([&] {
        return manager().GetConversations().size() == 1u && message->GetId().size() == 32u;
    }));
    EXPECT_EQ(message->GetStatus(), MESSAGE_STATUS_NONE);

    auto registers = peer.Records("\"start\": \"R ");
    ASSERT_EQ(registers.size(), 1u);
    EXPECT_NE(registers[0].find(R"(["A", "TICKS auth=\"tok-1\""])"), std::string::npos)
        << registers[0];
    auto messages = peer.Records("hello</b> peer");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].find(R"(["T",)"), std::string::npos) << messages[0];
    sap().SetUserAgent(nullptr);
    manager().Clear();
    agent->Disconnect();
    EXPECT_EQ(HistoryRows(),
              "\"Me\"<9001>>\"N501\"<501> 1 hello peer\n\"N501\"<501>>\"Me\"<9001> 1 hi back\n");
}

}  // namespace
}  // namespace message_test
