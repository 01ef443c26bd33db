// The contact manager at sign-in: merging the registration answer's list of
// 5,000 contacts (the main thread's share, and with the list file written), and the burst of
// presence notifications that follows the subscription, for 300, 1,000 and 5,000 contacts. The cost
// per contact must stay flat as the list grows: a notification finds each contact through the
// collection's index, never by walking the list.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/SapManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzprotocol/PelqEventHeader.h"
#include "qzprotocol/PelqStack.h"
#include "qzsys/QzFuncDispatcher.h"
#include "qzsys/XmlDocument.h"

namespace {

using namespace qzbiz;
namespace pelq = qzprotocol::pelq;

class CQuietConnection : public pelq::IPelqConnection {
protected:
    void InnerOpen(const pelq::TPelqConnectionConfig&) override {}
    void InnerDisconnect() override {}
    void InnerSend(pelq::PelqRequestPtr, pelq::PelqCallback) override {}
    void InnerSend(pelq::PelqResponsePtr) override {}
};

// A signed-in session over a connection that sends nothing anywhere.
struct SignedIn {
    SignedIn() {
        qzsys::async::CQzFuncDispatcher::Instance().InitializeDispatcher([] {});
        dir = std::filesystem::temp_directory_path() / ("talvex-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        persistence::init_cache_path(dir.wstring() + L"/");
        TAccountData account;
        account.m_internalId = L"9001";
        session.Initialize(17, account);
        auto user = std::make_shared<CUser>();
        user->SetUri(L"sip:900@d.example");
        user->SetInternalId(L"9001");
        session.GetUserManager().SetCurrentUser(user);
        connection = std::make_shared<CQuietConnection>();
        agent = std::make_shared<pelq::CPelqUserAgent>(connection);
        session.GetSapManager().SetUserAgent(agent);
        session.GetSapManager().SetSignedIn(true);
        slot = session.GetContactManager().m_contactsInfoChangedSignal.connect(
            [this](TContactsInfoChangedEventArgs& a) { changes += a.m_changes.size(); });
    }
    ~SignedIn() {
        slot.disconnect();
        session.UnInitialize();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    CContactManager& manager() { return session.GetContactManager(); }

    std::filesystem::path dir;
    CSession session;
    std::shared_ptr<CQuietConnection> connection;
    std::shared_ptr<pelq::CPelqUserAgent> agent;
    boost::signals2::scoped_connection slot;
    size_t changes = 0;
};

std::wstring Id(int i) { return std::to_wstring(100000000 + i * 13); }

// The registration answer's `results` with n buddies in 10 lists and a few
// chat friends, blocked users and allowed addresses.
std::unique_ptr<qzsys::xml::CXmlDocument> RegistrationAnswer(int n, const std::wstring& version) {
    std::wstring text =
        L"<results><user-info><contact-list version=\"" + version + L"\"><buddy-lists>";
    for (int g = 1; g <= 10; ++g)
        text += L"<buddy-list id=\"" + std::to_wstring(g) + L"\" name=\"list " +
                std::to_wstring(g) + L"\"/>";
    text += L"</buddy-lists><buddies>";
    for (int i = 0; i < n - n / 20; ++i) {
        text += L"<b i=\"" + Id(i) + L"\" u=\"sip:" + std::to_wstring(700000000 + i) +
                L"@d.example\" n=\"name " + std::to_wstring(i) + L"\" l=\"" +
                std::to_wstring(1 + i % 10) + L"\" r=\"1\" o=\"" + std::to_wstring(i % 2) +
                L"\" p=\"birthday=1;phone=0;\"/>";
    }
    text += L"</buddies><chat-friends>";
    for (int i = n - n / 20; i < n; ++i)
        text += L"<c i=\"" + Id(i) + L"\" u=\"sip:" + std::to_wstring(700000000 + i) +
                L"@d.example\"/>";
    text += L"</chat-friends><blacklist>";
    for (int i = 0; i < 20; ++i)
        text += L"<blocked u=\"sip:" + std::to_wstring(800000000 + i) + L"@d.example\" i=\"b" +
                std::to_wstring(i) + L"\"/>";
    text += L"</blacklist><allow-list><contact uri=\"sip:1@d.example\"/></allow-list>";
    text += L"</contact-list></user-info></results>";
    auto document = std::make_unique<qzsys::xml::CXmlDocument>();
    document->LoadXml(text);
    return document;
}

// The main thread's share of the merge (the list file is made and written on the store's
// writer thread; with `fileToo` the clock waits for it as well, as the sign-in did before).
void MergeRegistrationList(benchmark::State& state, bool fileToo) {
    const int n = static_cast<int>(state.range(0));
    SignedIn s;
    auto a = RegistrationAnswer(n, L"a");
    auto b = RegistrationAnswer(n, L"b");
    bool flip = false;
    // The first merge fills an empty list; each later one merges a new
    // version over the full list and rewrites "_Contacts.dat".
    s.manager().LoadContactListFromReg(a->RootElement());
    persistence::wait_for_background_saves();
    for (auto _ : state) {
        flip = !flip;
        s.manager().LoadContactListFromReg((flip ? b : a)->RootElement());
        if (fileToo) {
            persistence::wait_for_background_saves();
        } else {
            state.PauseTiming();
            persistence::wait_for_background_saves();
            state.ResumeTiming();
        }
    }
    if (s.manager().GetContactList()->GetContactsCount() != static_cast<size_t>(n))
        state.SkipWithError("the merge lost contacts");
    state.SetItemsProcessed(state.iterations() * n);
}
void BM_MergeRegistrationList(benchmark::State& state) { MergeRegistrationList(state, false); }
BENCHMARK(BM_MergeRegistrationList)->Arg(5000)->Unit(benchmark::kMillisecond);
void BM_MergeRegistrationListAndItsFile(benchmark::State& state) {
    MergeRegistrationList(state, true);
}
BENCHMARK(BM_MergeRegistrationListAndItsFile)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_MergeIntoEmptyList(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    SignedIn s;
    auto a = RegistrationAnswer(n, L"a");
    for (auto _ : state) {
        state.PauseTiming();
        s.manager().GetContactList()->Clear();
        s.manager().GetGroupList()->Clear();
        persistence::wait_for_background_saves();
        state.ResumeTiming();
        s.manager().LoadContactListFromReg(a->RootElement());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MergeIntoEmptyList)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The burst after the subscription: every contact's profile and presence, 50
// contacts a notification, with the bodies already parsed as the connection
// hands them on. Two bursts alternate so that each one changes every contact.
void BM_PresenceBurst(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    SignedIn s;
    s.manager().LoadContactListFromReg(RegistrationAnswer(n, L"a")->RootElement());
    std::vector<pelq::PelqRequestPtr> bursts[2];
    for (int k = 0; k < 2; ++k) {
        for (int first = 0; first < n; first += 50) {
            std::wstring body = L"<events><event type=\"PresenceChanged\"><contacts>";
            for (int i = first; i < std::min(n, first + 50); ++i) {
                body +=
                    L"<c id=\"" + Id(i) + L"\"><p v=\"1\" n=\"nick " + std::to_wstring(i + k) +
                    L"\" i=\"mood " + std::to_wstring(k) + L"\" p=\"" + std::to_wstring(k) +
                    L"\" sms=\"0.00:00:0" + std::to_wstring(k) + L"\" svc=\"50\"/><pr b=\"" +
                    (k ? L"400" : L"600") +
                    L"\" d=\"\" dt=\"PC\" c=\"simple-im;im-session\"><es><e t=\"multi-client\">" +
                    std::to_wstring(k) + L"</e></es></pr></c>";
            }
            body += L"</contacts></event></events>";
            auto request = std::make_shared<pelq::CPelqRequest>(L"BN", L"sip:900@d.example");
            request->AddHeader(
                std::make_shared<pelq::CPelqEventHeader>(std::wstring(L"PresenceV4")));
            request->SetBody(body);
            auto document = std::make_shared<qzsys::xml::CXmlDocument>();
            document->LoadXml(body);
            request->SetXmlBody(document);
            bursts[k].push_back(request);
        }
    }
    int k = 0;
    s.changes = 0;
    for (auto _ : state) {
        for (const auto& request : bursts[k])
            s.connection->Downlink()(pelq::TDownlinkPelqPackage{request});
        k ^= 1;
    }
    if (s.changes != state.iterations() * static_cast<size_t>(n))
        state.SkipWithError("not one change per contact");
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["ns_per_contact"] =
        benchmark::Counter(static_cast<double>(state.iterations() * n),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PresenceBurst)->Arg(300)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
