// A signed-in session for the conversation manager's tests: the signed-in
// connection keeps what is sent (a test answers each request by hand and plays
// the service's requests), conversation servers are connections of the same
// kind, the timers run on a clock the test moves, and the history is a real
// history file read back with sqlite3. The test thread is the main thread.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/contact/tests/ContactTestSupport.h"
#include "qzbiz/core/BizTimerAdapter.h"
#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/core/OrvUri.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/message/ConversationManager.h"
#include "qzbiz/message/ConversationManagerImpl.h"
#include "qzbiz/message/Message.h"
#include "qzprotocol/PelqCallIdHeader.h"

namespace message_test {

using namespace qzbiz;
namespace pelq = qzprotocol::pelq;
using contact_test::CFakeConnection;
using contact_test::U8;
using contact_test::W;

// What the manager raised, as text: "status 4097 0>1 r0", "received 4097 sip:501@d.example hi"...
class CConversationLog {
public:
    // Writes several signals into one list, so a test also sees the order between different
    // signals. The slots hold this, so the object must stay at its address while it is connected.
    explicit CConversationLog(CConversationManager& m) {
        m_slots.emplace_back(m.m_dialogStatusChanged.connect(
            [this](const CConversationManager::DialogPtr& d, const TDialogStatusChangedArgs& a) {
                Add("status " + std::to_string(d->GetHandle()) + " " +
                    std::to_string(a.m_oldStatus) + ">" + std::to_string(a.m_newStatus) + " r" +
                    std::to_string(a.m_reason));
            }));
        m_slots.emplace_back(
            m.m_needValidate.connect([this](const CConversationManager::DialogPtr& d) {
                Add("validate " + std::to_string(d->GetHandle()));
            }));
        m_slots.emplace_back(
            m.m_messageReceived.connect([this](const CConversationManager::DialogPtr& d,
                                               const CConversationManager::ImMessagePtr& msg) {
                Add("received " + std::to_string(d->GetHandle()) + " " +
                    U8(msg->m_sender->GetUri()->GetRaw()) + " " + U8(msg->m_body));
            }));
        m_slots.emplace_back(m.m_autoReply.connect(
            [this](const CConversationManager::DialogPtr& d, const std::shared_ptr<CMessage>& msg) {
                Add("autoreply " + std::to_string(d->GetHandle()) + " " + U8(msg->m_body));
            }));
        m_slots.emplace_back(
            m.m_nudgeReceived.connect([this](const CConversationManager::DialogPtr& d,
                                             const CConversationManager::ContactPtr& c) {
                Add("nudge " + std::to_string(d->GetHandle()) + " " + U8(c->GetUri()->GetRaw()));
            }));
        m_slots.emplace_back(m.m_messageSendFailed.connect(
            [this](const CConversationManager::DialogPtr& d,
                   const CConversationManager::ImMessagePtr& msg, int reason) {
                Add("failed " + std::to_string(d->GetHandle()) + " " + U8(msg->m_body) + " " +
                    std::to_string(reason));
            }));
        m_slots.emplace_back(
            m.m_participantJoined.connect([this](const CConversationManager::DialogPtr& d,
                                                 const CConversationManager::ContactPtr& c) {
                Add("joined " + std::to_string(d->GetHandle()) + " " + U8(c->GetUri()->GetRaw()));
            }));
        m_slots.emplace_back(
            m.m_participantLeft.connect([this](const CConversationManager::DialogPtr& d,
                                               const CConversationManager::ContactPtr& c) {
                Add("left " + std::to_string(d->GetHandle()) + " " + U8(c->GetUri()->GetRaw()));
            }));
        // The handle here is a contact's, not a dialog's as in the other lines.
        m_slots.emplace_back(m.m_smsCount.connect([this](const _QzSmsChangeArgs& a) {
            Add("sms " + std::to_string(a.m_contactHandle) + " " + std::to_string(a.m_dayCount) +
                " " + std::to_string(a.m_monthCount));
        }));
    }
    // Empties the log as it returns it, so each call yields only what was raised since the last
    // one.
    std::vector<std::string> Take() { return std::exchange(m_lines, {}); }

private:
    void Add(std::string line) { m_lines.push_back(std::move(line)); }
    std::vector<std::string> m_lines;
    // Last member, so the slots are disconnected before the lines they write to go away.
    std::vector<boost::signals2::scoped_connection> m_slots;
};

// A conversation server's connection: keeps what is sent, and counts as connected.
class CFakeCsConnection : public CFakeConnection {
public:
    // No Open is needed first: the connection is ready when ConnectCs hands it over.
    CFakeCsConnection() { m_connected = true; }
};

using Headers = std::vector<std::pair<std::wstring, std::wstring>>;

class ConversationTest : public contact_test::ContactTest {
protected:
    ConversationTest() {
        // This object is shared by the whole process. savedAbility_ took its old value before this
        // body ran, and the destructor puts it back.
        Ability().SetClientConstantAbility(0x2000000 | 0x1 | 0x2);
        user_->SetNickName(L"Me");
        // The manager gets a pointer to a member of this fixture; the destructor clears the
        // manager while timers_ still exists.
        manager().SetTimerAdapter(&timers_);
        // Connecting does not finish by itself: the request is stored with its callback until a
        // test calls ConnectCs, so a test can look at the state in between.
        manager().SetCsConnector(
            [this](const pelq::TPelqConnectionConfig& config, pelq::PelqConnectCallback done) {
                csConfigs_.push_back(config);
                csDone_.push_back(std::move(done));
            });
        clog_ = std::make_unique<CConversationLog>(manager());
        // Buddies 501 to 504, established, provisioned and online.
        LoadFromReg(
            R"(<contact-list version="1"><buddies>)"
            R"(<b i="501" u="sip:501@d.example" r="1"/><b i="502" u="sip:502@d.example" r="1"/>)"
            R"(<b i="503" u="sip:503@d.example" r="1"/><b i="504" u="sip:504@d.example" r="1"/>)"
            R"(</buddies></contact-list>)");
        for (const char* sid : {"501", "502", "503", "504"}) {
            auto c = Buddy(sid);
            c->SetProvision(1);
            c->SetPresence(400);
            c->SetNickName(W(std::string("N") + sid));
        }
        log_->Take();
    }
    ~ConversationTest() override {
        // The log goes first, so clearing the manager writes nothing into it; both happen before
        // the fixture's members and the base's session are destroyed.
        clog_.reset();
        manager().Clear();
        Ability().SetClientConstantAbility(savedAbility_);
    }

    static CClientConstantAbility& Ability() {
        return CFramework::Instance().GetGlobalConfigManager().ClientConstantAbility();
    }
    CConversationManager& manager() { return session_.GetConversationManager(); }
    CContactManager& contacts() { return session_.GetContactManager(); }
    std::shared_ptr<CContact> Buddy(const std::string& sid) {
        return list().FindContactByUri(W("sip:" + sid + "@d.example"));
    }

    // The main connection becomes the HTTP tunnel: dialogs start the main-connection way.
    void UseTunnel() {
        pelq::TPelqConnectionConfig config;
        config.type = pelq::ePelqConnectionHttp;
        // The function passed in runs its work at once on the calling thread, with no queue to
        // drain. Call UseTunnel before opening a conversation, since the connection's type decides
        // how a dialog starts.
        connection_->Open(config, [](std::function<void()> f) { f(); });
    }

    static std::string HeaderOf(const pelq::CPelqMessage& m, const wchar_t* name) {
        // "-" marks an absent header and so differs from an empty one. The raw text comes first;
        // the value is used for headers that have no raw text.
        auto h = m[name];
        if (!h) return "-";
        return U8(h->RawValue().empty() ? h->Value() : h->RawValue());
    }
    static std::string AllOf(const pelq::CPelqMessage& m, const wchar_t* name) {
        // Joins the raw texts in order: two headers a and b give "a,b", none gives an empty
        // string. A lone "XenoIM" thus also proves that the header was not repeated.
        std::string out;
        for (const auto& h : m.GetHeaders(name))
            out += (out.empty() ? "" : ",") + U8(h->RawValue());
        return out;
    }
    // "M T=sip:501@d.example C=text/plain" and the like for request i of a connection.
    static std::string Line(CFakeConnection& c, size_t i) {
        const auto& r = *c.sent.at(i).request;
        return U8(r.Method()) + " I=" + HeaderOf(r, L"I") + " Q=" + HeaderOf(r, L"Q");
    }

    // Answers request i of a connection: 0 time-out, 1 failed, else a status.
    static void AnswerOn(CFakeConnection& c, size_t i, int status, const Headers& headers = {},
                         const std::string& body = {}) {
        // The record stays in the list after its callback ran, so one request can be answered
        // repeatedly, such as 100 and then 280.
        auto& sent = c.sent.at(i);
        pelq::TUplinkPelqPackage package = contact_test::AnswerPackage(sent, status);
        if (package.response) {
            for (const auto& [n, v] : headers)
                package.response->AddHeader(std::make_shared<pelq::CPelqHeader>(n, v));
            package.response->SetBody(W(body));
            // The body is set as text in any case, and also as a tree when it parses. A body that
            // is not XML is no error: the tree is just left unset.
            auto doc = std::make_shared<qzsys::xml::CXmlDocument>();
            if (!body.empty()) {
                try {
                    doc->LoadXml(W(body));
                    if (doc->RootElement()) package.response->SetXmlBody(doc);
                } catch (const std::exception&) {
                }
            }
        }
        sent.callback(package);
    }
    void AnswerMain(size_t i, int status, const Headers& headers = {},
                    const std::string& body = {}) {
        AnswerOn(*connection_, i, status, headers, body);
    }

    static pelq::PelqRequestPtr MakeRequest(const std::wstring& method, const Headers& headers,
                                            const std::string& body) {
        auto request = std::make_shared<pelq::CPelqRequest>(method, L"sip:900@d.example");
        for (const auto& [n, v] : headers) {
            // The call id needs its own header type and is parsed with stoi, so a test must give a
            // decimal number; text that does not start with one throws.
            if (n == L"I")
                request->AddHeader(std::make_shared<pelq::CPelqCallIdHeader>(std::stoi(v)));
            else
                request->AddHeader(std::make_shared<pelq::CPelqHeader>(n, v));
        }
        request->SetBody(W(body));
        auto doc = std::make_shared<qzsys::xml::CXmlDocument>();
        // Only a body starting with < is tried as XML; "hi" is left as plain text.
        if (!body.empty() && body[0] == '<') {
            try {
                doc->LoadXml(W(body));
                if (doc->RootElement()) request->SetXmlBody(doc);
            } catch (const std::exception&) {
                // not XML: the parser would leave the tree empty too
            }
        }
        return request;
    }
    // The service's request on the signed-in connection.
    void Serve(const std::wstring& method, const Headers& headers, const std::string& body = {}) {
        connection_->Downlink()(pelq::TDownlinkPelqPackage{MakeRequest(method, headers, body)});
    }

    // A conversation server connection handed to the dialog that asked last.
    std::shared_ptr<CFakeCsConnection> ConnectCs() {
        auto cs = std::make_shared<CFakeCsConnection>();
        auto agent = std::make_shared<pelq::CPelqUserAgent>(cs);
        // Keeps the agent alive for the whole test, whatever the manager does with its own
        // reference.
        csAgents_.push_back(agent);
        pelq::TPelqConnectionResult result;
        result.code = pelq::ePelqConnectionSuccess;
        result.agent = agent;
        // Copied before the call, as the callback may ask for another connection, which grows
        // csDone_ and can move its elements. A dialog must have asked first: back() on an empty
        // vector is undefined.
        auto done = csDone_.back();
        done(result);
        return cs;
    }

    // History rows as "sender>receivers type body", ordered by body.
    std::string HistoryRows() {
        // The history manager is shut down before another process opens the file, so call this
        // after the last step that files something.
        session_.GetHistoryManager().UnInitialize();
        // The order is by body and not by time, so a test with several messages needs bodies that
        // sort predictably. A NULL in one of the columns makes the whole row NULL.
        auto r =
            qzsys_test::run({"sqlite3", "-batch", dir_.file("9001/_History.dat"),
                             "select SenderID || '>' || ReceiverIDS || ' ' || MessageType || ' ' "
                             "|| Body from Message order by Body"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    }

    // The login manager's report of a status change.
    void LoginStatus(int oldStatus, int newStatus) {
        _QzLogonStatusChangedArgs args;
        args.oldStatus = oldStatus;
        args.newStatus = newStatus;
        // Raises the signal only; no login or logout takes place, so a test sees just the reaction
        // to the report.
        session_.GetLoginManager().LogonStatusChanged()(args);
    }

    CBizTimerAdapter::Clock Clock() {
        return [this] { return now_; };
    }
    // Moves the clock and runs what is due.
    void Advance(int seconds) {
        // The clock jumps in one step, say from 1000 to 1030, and the timers are processed once,
        // after the jump and not during it.
        now_ += seconds;
        timers_.ProcessTimerMessage();
    }

    uint32_t savedAbility_ = Ability().GetClientConstantAbility();
    // Declared before timers_, whose clock reads it, so it has its value by the time the adapter
    // is built.
    std::int64_t now_ = 1000;
    CBizTimerAdapter timers_{Clock()};
    // Filled together with csDone_: the same index is the same request.
    std::vector<pelq::TPelqConnectionConfig> csConfigs_;
    std::vector<pelq::PelqConnectCallback> csDone_;
    std::vector<std::shared_ptr<pelq::CPelqUserAgent>> csAgents_;
    std::unique_ptr<CConversationLog> clog_;
};

}  // namespace message_test
