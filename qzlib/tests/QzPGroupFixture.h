// The fixture of the personal-group suites of the client interface: an agent whose signed-in
// connection is the contact tests' fake connection, on which the test answers the service's
// part, and a sign-in that lists two groups.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "qzbiz/contact/tests/ContactTestSupport.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/pgroup/tests/PGroupTestSupport.h"
#include "qzlib/QzCoreInternal.h"
#include "qzlib/QzLib.h"
#include "qzsys/QzFuncDispatcher.h"

namespace qzlib_test {

// Gives each test a signed-in agent without a network. The constructor creates the agent through
// the public interface, then reaches its session to fill in the user and swap in the fake
// connection. Requests pile up in the connection's sent list; a test finds one with Last or
// EventOf and feeds its reply to the stored callback with Answer. SignIn has to run before Handle
// can find a group, since the groups come from its two answers.
class QzPGroupAgentFixture : public ::testing::Test {
protected:
    QzPGroupAgentFixture() {
        // The cache path is set before the agent exists, so whatever the agent stores goes to this
        // test's own directory.
        qzbiz::persistence::init_cache_path(contact_test::W(dir_.path().string()) + L"/");
        agent_ = QzCreateAgent();
        EXPECT_EQ(QZ_OK, QzAgentInit(agent_, _QzLoginAccountData{L"900", nullptr, nullptr, L"9001",
                                                                 L"ab", 1, 400}));
        session_ = qzlib::find_session(agent_);
        user_ = session_->GetUserManager().GetCurrentUser();
        // No login exchange takes place, so the identity it would have supplied is set by hand,
        // matching the account above: 900 and 9001.
        user_->SetUri(L"sip:900@d.example");
        user_->SetInternalId(L"9001");
        user_->SetSid(L"900");
        user_->GetPresence().SetMainPresence(400);
        connection_ = std::make_shared<contact_test::CFakeConnection>();
        session_->GetSapManager().SetUserAgent(
            std::make_shared<qzprotocol::pelq::CPelqUserAgent>(connection_));
        session_->GetSapManager().SetSignedIn(true);
    }
    // The fixture drops its own session reference before the agent is deleted, then runs the calls
    // still queued in the dispatcher so that none spills into the next test. The cache path is
    // reset while dir_ still exists, because members are destroyed only after this body.
    ~QzPGroupAgentFixture() override {
        session_.reset();
        QzDeleteAgent(agent_);
        qzsys::async::CQzFuncDispatcher::Instance().ProcessQzFuncDispatcherMessage();
        qzbiz::persistence::init_cache_path(std::wstring());
    }

    size_t Sent() const { return connection_->sent.size(); }
    // A request without an Event header is named by its method instead.
    std::string EventOf(size_t i) const {
        auto e = connection_->sent.at(i).request->Event();
        return e ? contact_test::U8(e->Value())
                 : contact_test::U8(connection_->sent.at(i).request->Method());
    }
    size_t Last(const std::string& event) const {
        // Searches backwards so that a repeated event gives its newest request. With three sent, i
        // takes 2, 1, 0; testing before the decrement keeps the unsigned index from wrapping.
        for (size_t i = Sent(); i-- > 0;)
            if (EventOf(i) == event) return i;
        // No valid index, so passing it on to Answer makes at() throw instead of answering the
        // wrong request.
        return SIZE_MAX;
    }
    void Answer(size_t i, int status, const std::string& body = {}) {
        auto& sent = connection_->sent.at(i);
        auto package = contact_test::AnswerPackage(sent, status);
        // A package may come without a response, and then the body is dropped.
        if (package.response) package.response->SetBody(contact_test::W(body));
        sent.callback(package);
    }

    // Signs in with groups 1001 (owner) and 1002 (an application, identity 4).
    void SignIn() {
        // Raises the login manager's signal directly, as a status change from 2 to 4.
        qzbiz::_QzLogonStatusChangedArgs args;
        args.oldStatus = 2;
        args.newStatus = 4;
        session_->GetLoginManager().LogonStatusChanged()(args);
        Answer(Last("PGGetGroupList"), 200,
               "<results><group-list version=\"1\">"
               "<group uri=\"sip:PG1001@d.example\" identity=\"1\"/>"
               "<group uri=\"sip:PG1002@d.example\" identity=\"4\"/></group-list></results>");
        // Looked up only after the list is answered. Only 1001 is described; tests later compare
        // updates with its name, introduce and sms-recv-policy.
        Answer(Last("PGGetGroupInfo"), 200,
               "<results><groups><group uri=\"sip:PG1001@d.example\" name=\"Hikers\" "
               "category=\"5\" introduce=\"we walk\" group-activity=\"12abc\" group-rank=\"x9\" "
               "current-member-count=\"2\" limit-member-count=\"50\" portrait-crc=\"0\" "
               "create-time=\"2011-05-01 08:09:10\" group-nickname=\"Boss\" "
               "sms-recv-policy=\"1\" msg-recv-policy=\"2\"/></groups></results>");
    }
    // Maps the number in a group's URI to the agent's handle, which is what the interface takes. 0
    // means the group is not held.
    int Handle(int id) {
        auto g = session_->GetPGroupManager().FindPGroup(
            contact_test::W(pgroup_test::PGroupTest::GroupUri(id)));
        return g ? g->GetHandle() : 0;
    }

    // Declared first, so it is in place before the other members and outlives them all.
    pgroup_test::CAbilityScope ability_{true};
    qzsys_test::TempDir dir_;
    int agent_ = 0;
    std::shared_ptr<qzbiz::CSession> session_;
    std::shared_ptr<qzbiz::CUser> user_;
    std::shared_ptr<contact_test::CFakeConnection> connection_;
};

}  // namespace qzlib_test
