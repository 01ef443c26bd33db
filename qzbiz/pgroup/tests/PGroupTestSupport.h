// A signed-in session for the personal-group manager's tests, on the contact
// tests' fake connection: every request is kept with its completion and a
// test answers it by hand; the service's requests are played into the
// package signal; the manager's timers run on a clock the test moves. The
// client's fixed abilities include personal groups before the session starts.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qzbiz/contact/tests/ContactTestSupport.h"
#include "qzbiz/core/BizTimerAdapter.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/login/LoginManager.h"
#include "qzbiz/message/ConversationManager.h"
#include "qzbiz/message/Message.h"
#include "qzbiz/pgroup/PGroupManager.h"
#include "qzbiz/pgroup/PGroupManagerImpl.h"
#include "qzprotocol/PelqCallIdHeader.h"
#include "qzprotocol/PelqExpiresHeader.h"

namespace pgroup_test {

using namespace qzbiz;
namespace pelq = qzprotocol::pelq;
using contact_test::Code;
using contact_test::U8;
using contact_test::W;

inline CClientConstantAbility& Ability() {
    return CFramework::Instance().GetGlobalConfigManager().ClientConstantAbility();
}

// Turns the personal-group ability on (or off) for the sessions built while it lives.
class CAbilityScope {
public:
    explicit CAbilityScope(bool groups) {
        // What the desktop shell passes (history, chats, personal groups), or that without groups.
        Ability().SetClientConstantAbility(groups ? 0x2010003u : 0x2000003u);
    }
    ~CAbilityScope() { Ability().SetClientConstantAbility(m_saved); }

private:
    uint32_t m_saved = Ability().GetClientConstantAbility();
};

// What the manager raised, as text: "load 0 1", "info 3 17", "members 4:8", "message ...".
class CPGroupLog {
public:
    explicit CPGroupLog(CPGroupManager& m) {
        m_slots.emplace_back(
            m.GetGroupLoadStatusChangedSignal().connect([this](const _QzPGroupLoadStatusArgs& a) {
                Add("load " + std::to_string(a.handle) + " " + std::to_string(a.status));
            }));
        m_slots.emplace_back(
            m.GetGroupInfoChangedSignal().connect([this](const _QzPGroupChangedArgs& a) {
                Add("info " + std::to_string(a.handle) + " " + std::to_string(a.kind));
            }));
        m_slots.emplace_back(
            m.GetMembersInfoChangedSignal().connect([this](const _QzPGroupMemberChangedArgs& a) {
                std::string line = "members";
                for (unsigned i = 0; i < a.count; ++i)
                    line += " " + std::to_string(a.items[i].handle) + ":" +
                            std::to_string(a.items[i].kind);
                Add(line);
            }));
        m_slots.emplace_back(
            m.GetReceiveMessageSignal().connect([this](const std::shared_ptr<CImMessage>& msg) {
                Add("message " + U8(msg->m_sender->GetUri()->GetRaw()) + " " +
                    U8(msg->m_sender->GetDisplayName()) + " " + U8(msg->m_body) +
                    (msg->IsOfflineMsg() ? " offline" : ""));
                messages.push_back(msg);
            }));
    }
    std::vector<std::string> Take() { return std::exchange(m_lines, {}); }
    std::vector<std::shared_ptr<CImMessage>> messages;

private:
    void Add(std::string line) { m_lines.push_back(std::move(line)); }
    std::vector<std::string> m_lines;
    std::vector<boost::signals2::scoped_connection> m_slots;
};

class CAbilityHolder {
protected:
    CAbilityScope m_ability{true};
};

class PGroupTest : public CAbilityHolder, public contact_test::ContactTest {
protected:
    PGroupTest() {
        pg().SetTimerAdapter(&timers_);
        plog_ = std::make_unique<CPGroupLog>(pg());
    }
    ~PGroupTest() override {
        // The test's timer adapter goes before the session clears the manager.
        pg().Clear();
        pg().SetTimerAdapter(nullptr);
        plog_.reset();
    }

    CPGroupManager& pg() { return session_.GetPGroupManager(); }

    // Event names of the requests sent from index `from` on, "SUB" and "I"
    // standing for their method.
    std::vector<std::string> Events(size_t from = 0) const {
        std::vector<std::string> out;
        for (size_t i = from; i < SentCount(); ++i) {
            const auto& r = Request(i);
            const std::string method = U8(r.Method());
            out.push_back(method == "S" ? EventOf(i) : method);
        }
        return out;
    }
    size_t Count(const std::string& event, size_t from = 0) const {
        auto events = Events(from);
        return static_cast<size_t>(std::count(events.begin(), events.end(), event));
    }
    static std::string HeaderOf(const pelq::CPelqMessage& m, const wchar_t* name) {
        auto h = m[name];
        if (!h) return "-";
        return U8(h->RawValue().empty() ? h->Value() : h->RawValue());
    }
    // Index of the last request with that event (or method), SIZE_MAX when none.
    size_t Find(const std::string& event, size_t from = 0) const {
        size_t found = SIZE_MAX;
        auto events = Events(from);
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i] == event) found = from + i;
        return found;
    }

    // Answers request i with a status, extra headers and a body.
    void AnswerAt(size_t i, int status, const std::string& body = {},
                  const std::vector<std::shared_ptr<pelq::CPelqHeader>>& headers = {}) {
        auto& sent = connection_->sent.at(i);
        pelq::TUplinkPelqPackage package = contact_test::AnswerPackage(sent, status);
        if (package.response) {
            for (const auto& h : headers) package.response->AddHeader(h);
            package.response->SetBody(W(body));
        }
        sent.callback(package);
    }

    void LoginStatus(int oldStatus, int newStatus) {
        _QzLogonStatusChangedArgs args;
        args.oldStatus = oldStatus;
        args.newStatus = newStatus;
        session_.GetLoginManager().LogonStatusChanged()(args);
    }

    // Signs in and answers the group list with groups 1001.. of the given identities.
    void SignInWithGroups(const std::vector<int>& identities, const std::string& version = "7") {
        LoginStatus(2, 4);
        std::string body = "<results><group-list version=\"" + version + "\">";
        for (size_t i = 0; i < identities.size(); ++i)
            body += "<group uri=\"" + GroupUri(1001 + static_cast<int>(i)) + "\" identity=\"" +
                    std::to_string(identities[i]) + "\"/>";
        body += "</group-list></results>";
        AnswerAt(Find("PGGetGroupList"), 200, body);
    }

public:
    static std::string GroupUri(int id) { return "sip:PG" + std::to_string(id) + "@d.example"; }
    std::shared_ptr<CPersonalGroup> Group(int id) { return pg().FindPGroup(W(GroupUri(id))); }

    // A member-list answer for one group.
    static std::string MembersAnswer(int group, const std::string& major, const std::string& minor,
                                     const std::string& members) {
        return "<results><groups><group uri=\"" + GroupUri(group) +
               "\" member-list-major-version=\"" + major + "\" member-list-minor-version=\"" +
               minor + "\">" + members + "</group></groups></results>";
    }
    static std::string Member(int sid, const std::string& extra = "identity=\"3\"") {
        return "<member uri=\"sip:" + std::to_string(sid) + "@d.example\" user-id=\"u" +
               std::to_string(sid) + "\" nickname=\"n" + std::to_string(sid) + "\" " + extra + "/>";
    }

protected:
    // A group MESSAGE as the service relays it.
    void ServeGroupMessage(int group, int writer, const std::string& body,
                           const std::vector<std::pair<std::wstring, std::wstring>>& extra = {},
                           bool withSource = true) {
        auto request = std::make_shared<pelq::CPelqRequest>(L"M", L"sip:900@d.example");
        request->AddHeader(std::make_shared<pelq::CPelqHeader>(L"F", W(GroupUri(group))));
        if (withSource)
            request->AddHeader(std::make_shared<pelq::CPelqHeader>(
                L"SO", W("sip:" + std::to_string(writer) + "@d.example")));
        request->AddHeader(std::make_shared<pelq::CPelqCallIdHeader>(77));
        for (const auto& [n, v] : extra)
            request->AddHeader(std::make_shared<pelq::CPelqHeader>(n, v));
        request->SetBody(W(body));
        connection_->Downlink()(pelq::TDownlinkPelqPackage{request});
    }

    CBizTimerAdapter::Clock Clock() {
        return [this] { return now_; };
    }
    void Advance(int seconds) {
        now_ += seconds;
        timers_.ProcessTimerMessage();
    }

    std::int64_t now_ = 1000;
    CBizTimerAdapter timers_{Clock()};
    std::unique_ptr<CPGroupLog> plog_;
};

}  // namespace pgroup_test
