// A signed-in session for the contact manager's tests: its signed-in
// connection manager holds a user agent over a connection that keeps what is
// sent, so a test answers each request by hand and plays the service's
// requests into the package signal. Everything runs on the test thread, which
// stands in for the main thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/BizTimerAdapter.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/core/tests/MainThreadQueue.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzprotocol/PelqEventHeader.h"
#include "qzprotocol/PelqStack.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/tests/Counterpart.h"
#include "testing/ChildProcess.h"

namespace contact_test {

using namespace qzbiz;
namespace pelq = qzprotocol::pelq;

inline std::string U8(const std::wstring& w) { return qzsys::txtutil::convert_wcs_to_utf8(w); }
inline std::wstring W(const std::string& s) { return qzsys::txtutil::convert_utf8_to_wcs(s); }

// Keeps every request with its callback; nothing reaches a network.
class CFakeConnection : public pelq::IPelqConnection {
public:
    struct Sent {
        pelq::PelqRequestPtr request;
        pelq::PelqCallback callback;
    };
    std::vector<Sent> sent;
    std::vector<pelq::PelqResponsePtr> responses;

protected:
    void InnerOpen(const pelq::TPelqConnectionConfig&) override {}
    void InnerDisconnect() override {}
    void InnerSend(pelq::PelqRequestPtr request, pelq::PelqCallback callback) override {
        sent.push_back({std::move(request), std::move(callback)});
    }
    void InnerSend(pelq::PelqResponsePtr response) override {
        responses.push_back(std::move(response));
    }
};

// The connection's outcome for a sent request: 0 time-out, 1 failed, else a
// received response with that status and, so far, no body.
inline pelq::TUplinkPelqPackage AnswerPackage(const CFakeConnection::Sent& sent, int status) {
    pelq::TUplinkPelqPackage package;
    package.request = sent.request;
    if (status == 0) {
        package.type = pelq::eUplinkTimeOut;
    } else if (status == 1) {
        package.type = pelq::eUplinkFailed;
    } else {
        package.type = pelq::eUplinkReceive;
        package.response = std::make_shared<pelq::CPelqResponse>(status, L"R");
    }
    return package;
}

// One signal raised by the manager, as text: "added 4097", "info 4097 0x1 0", ...
class CSignalLog {
public:
    explicit CSignalLog(CContactManager& m) {
        m_slots.push_back(m.m_contactAddedSignal.connect(
            [this](TContactEventArgs& a) { Add("added " + std::to_string(a.m_handle)); }));
        m_slots.push_back(m.m_contactRemovedSignal.connect(
            [this](TContactEventArgs& a) { Add("removed " + std::to_string(a.m_handle)); }));
        m_slots.push_back(m.m_blacklistSignal.connect([this](TBlacklistEventArgs& a) {
            Add("black " + std::to_string(a.m_kind) + " " + std::to_string(a.m_entry->m_handle) +
                " " + std::to_string(a.m_entry->m_contact ? a.m_entry->m_contact->GetHandle() : 0));
        }));
        m_slots.push_back(
            m.m_contactsInfoChangedSignal.connect([this](TContactsInfoChangedEventArgs& a) {
                std::string line = "info";
                for (const auto& c : a.m_changes) {
                    char buffer[64];
                    std::snprintf(buffer, sizeof buffer, " %d 0x%x %d", c->m_contact->GetHandle(),
                                  c->m_mask, c->m_flag);
                    line += buffer;
                }
                Add(line);
            }));
        auto group = [this](const char* kind) {
            return [this, kind](TContactGroupEventArgs& a) {
                Add(std::string(kind) + " " + std::to_string(a.m_group->GetId()) + " " +
                    U8(a.m_group->GetName()));
            };
        };
        m_slots.push_back(m.m_groupAddedSignal.connect(group("group+")));
        m_slots.push_back(m.m_groupRemovedSignal.connect(group("group-")));
        m_slots.push_back(m.m_groupChangedSignal.connect(group("group~")));
        m_slots.push_back(
            m.m_addBuddyApplicationSignal.connect([this](TAddBuddyApplicationEventArgs& a) {
                Add("apply " + U8(a.m_applicantId) + " " + U8(a.m_uri) + " " +
                    std::to_string(a.m_handle) + " " + U8(a.m_desc) + " " + U8(a.m_time) + " " +
                    std::to_string(a.m_phraseId) + " " + (a.m_flag ? "1" : "0"));
            }));
    }
    // What was raised since the last call.
    std::vector<std::string> Take() { return std::exchange(m_lines, {}); }

private:
    void Add(std::string line) { m_lines.push_back(std::move(line)); }
    std::vector<std::string> m_lines;
    std::vector<boost::signals2::scoped_connection> m_slots;
};

// The list in a form tests compare: version, lists (by id), contacts in list
// order, blacklist, allow list.
inline std::string DumpOf(CContactManager& m) {
    CContactCollection& list = *m.GetContactList();
    std::ostringstream out;
    out << "v=" << U8(list.GetVersion()) << ";lists=";
    std::map<int, std::wstring> lists;
    for (const auto& g : m.GetGroupList()->GetGroups()) lists[g->GetId()] = g->GetName();
    for (const auto& [id, name] : lists) out << id << ":" << U8(name) << ",";
    for (const auto& c : list.GetContacts()) {
        out << "\n"
            << c->GetHandle() << " " << U8(c->GetUri()->GetRaw())
            << " id=" << U8(c->GetInternalId()) << " t=" << c->GetContactType()
            << " r=" << c->GetRelationStatus() << " n=" << U8(c->GetUserSetName())
            << " l=" << U8(c->GetBelongToGroupsToString()) << " o=" << c->GetOnlineNotify()
            << " f=" << c->GetBlogReadVersion() << " p=" << U8(c->GetContactPermission())
            << " prov=" << c->GetProvision() << " m=" << U8(c->GetMobileNo())
            << " b=" << c->GetBlockedHandle();
    }
    for (const auto& b : list.GetBlackList())
        out << "\nblack " << b->m_handle << " " << U8(b->m_uri) << " " << U8(b->m_userId) << " "
            << U8(b->m_localName) << " c=" << (b->m_contact ? b->m_contact->GetHandle() : 0);
    for (const auto& a : list.GetAllowList()) out << "\nallow " << U8(*a);
    return out.str();
}

// A loopback HTTP stand-in run as a python script from tests/: it prints its
// port on one line, serves until destroyed, and describes the last POST it got
// at GET /last.
class LoopbackScript {
public:
    explicit LoopbackScript(const std::string& script)
        : m_child(std::make_unique<talvex::testing::CChildProcess>(script,
                                                                   std::vector<std::string>{})) {
        std::string line;
        EXPECT_TRUE(m_child->ReadLine(line));
        m_port = std::stoi(line);
    }

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    std::string LastRequest() const {
        auto run = qzsys_test::python(
            "import urllib.request,sys; "
            "sys.stdout.write(urllib.request.urlopen('" +
            Base() + "/last').read().decode())");
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return run.out;
    }

private:
    std::unique_ptr<talvex::testing::CChildProcess> m_child;
    int m_port = 0;
};

class ContactTest : public ::testing::Test {
protected:
    ContactTest() {
        persistence::init_cache_path(W(dir_.path().string()) + L"/");
        TAccountData account;
        account.m_internalId = L"9001";
        account.m_accountId = L"900";
        EXPECT_EQ(session_.Initialize(17, account), 0);
        user_ = std::make_shared<CUser>();
        user_->SetUri(L"sip:900@d.example");
        user_->SetInternalId(L"9001");
        user_->SetSid(L"900");
        session_.GetUserManager().SetCurrentUser(user_);
        connection_ = std::make_shared<CFakeConnection>();
        agent_ = std::make_shared<pelq::CPelqUserAgent>(connection_);
        sap().SetUserAgent(agent_);
        sap().SetSignedIn(true);
        log_ = std::make_unique<CSignalLog>(manager());
    }
    ~ContactTest() override {
        log_.reset();
        session_.UnInitialize();
        persistence::init_cache_path(std::wstring());
    }

    CSapManager& sap() { return session_.GetSapManager(); }
    CContactManager& manager() { return session_.GetContactManager(); }
    CContactCollection& list() { return *manager().GetContactList(); }
    CContactGroupCollection& groups() { return *manager().GetGroupList(); }

    size_t SentCount() const { return connection_->sent.size(); }
    const pelq::CPelqRequest& Request(size_t i = SIZE_MAX) const {
        return *connection_->sent.at(i == SIZE_MAX ? connection_->sent.size() - 1 : i).request;
    }
    std::string Body(size_t i = SIZE_MAX) const { return U8(Request(i).GetBody()); }
    std::string EventOf(size_t i = SIZE_MAX) const {
        auto e = Request(i).Event();
        return e ? U8(e->Value()) : std::string();
    }

    // Answers the last request (or request i): 0 time-out, 1 failed, else a status.
    void Answer(int status, const std::string& body = {}, size_t i = SIZE_MAX) {
        auto& sent = connection_->sent.at(i == SIZE_MAX ? connection_->sent.size() - 1 : i);
        pelq::TUplinkPelqPackage package = AnswerPackage(sent, status);
        if (package.response) package.response->SetBody(W(body));
        sent.callback(package);
    }

    // The service's request, as the signed-in connection hands it on.
    void Notify(const std::wstring& method, const std::wstring& event, const std::string& body) {
        auto request = std::make_shared<pelq::CPelqRequest>(method, L"sip:900@d.example");
        if (!event.empty()) request->AddHeader(std::make_shared<pelq::CPelqEventHeader>(event));
        request->SetBody(W(body));
        connection_->Downlink()(pelq::TDownlinkPelqPackage{request});
    }
    void NotifyBN(const std::wstring& event, const std::string& body) {
        Notify(L"BN", event, body);
    }

    // The registration answer's `results` around a `contact-list`.
    void LoadFromReg(const std::string& contactList) {
        qzsys::xml::CXmlDocument document;
        document.LoadXml(W("<results><user-info>" + contactList + "</user-info></results>"));
        manager().LoadContactListFromReg(document.RootElement());
    }

    std::string Dump() { return DumpOf(manager()); }

    // Read from outside the store: the background saves land first.
    std::string DataFilePath(const char* name) {
        persistence::wait_for_background_saves();
        return dir_.file(std::string("9001/") + name + ".xml");
    }

    // A completion that records the code it got, and how often it ran.
    struct Result {
        int code = -1;
        int runs = 0;
    };
    CContactManager::AsyncCallback Into(Result& r) {
        return [&r](const CAsyncResult& result) {
            r.code = result.GetStatusCode();
            ++r.runs;
        };
    }

    // Runs what other threads queued until done() holds (ten seconds at most:
    // a hang, not a deadline).
    bool RunUntil(const std::function<bool()>& done) { return main_.RunUntil(done); }

    qzbiz_test::MainThreadQueue main_;
    qzsys_test::TempDir dir_;
    CSession session_;
    std::shared_ptr<CUser> user_;
    std::shared_ptr<CFakeConnection> connection_;
    std::shared_ptr<pelq::CPelqUserAgent> agent_;
    std::unique_ptr<CSignalLog> log_;
};

// Status code operation/kind/detail.
constexpr int Code(int op, int kind, int detail) { return op * 10000 + kind * 1000 + detail; }

// The canonical form (qzsys/tests/xml_canonical.py: expat's view with the
// core's text rules) of each document, in order.
inline std::vector<std::string> Canonical(const std::vector<std::string>& documents) {
    qzsys_test::TempDir dir;
    std::vector<std::string> argv{TALVEX_PYTHON,
                                  std::string(TALVEX_SOURCE_DIR) + "/qzsys/tests/xml_canonical.py"};
    for (size_t i = 0; i < documents.size(); ++i) {
        const std::string path = dir.file("d" + std::to_string(i) + ".xml");
        qzsys_test::write_file(path, documents[i]);
        argv.push_back(path);
    }
    auto run = qzsys_test::run(argv);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> out;
    std::string current;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (line == "=") {
            out.push_back(current);
            current.clear();
        } else {
            current += line + "\n";
        }
    }
    return out;
}

// Decodes a data file the way an independent reader would (python's base64
// and raw inflate) and prints its document.
inline std::string PythonDecode(const std::string& path) {
    static const char kScript[] = R"(
import sys, base64, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:4] == b'\xef\xbb\xbf\x01', data[:4]
frame = base64.b64decode(data[4:], validate=True)
sys.stdout.buffer.write(zlib.decompressobj(-15).decompress(frame[10:-8]))
)";
    auto run = qzsys_test::run({TALVEX_PYTHON, "-c", kScript, path});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
}

}  // namespace contact_test
