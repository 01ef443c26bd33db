// The desktop shell's start-up and its contact tree:
// - cold start: the application delegate's start-up (folders, machine code, log switch, the
//   core's initialisation through the client interface) until the client configuration has
//   arrived from the loopback service, then the quit handshake and the core's clean-up;
// - the contact tree built from 5,000 contacts with their presence (groups, buddy records,
//   pinyin keys, placement and the sorted order), beside the core's own contact query in the
//   same run: the business contact list of the same 5,000 contacts walked and copied into
//   the plain records the window side reads.
// Peak memory is reported by each benchmark as the process's high-water mark (VmHWM).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <string>

#include "Classes/Adapter/QzLibBridge.h"
#include "Classes/App/TalvexAppDelegate.h"
#include "Classes/Controller/IMNotificationDispatcher.h"
#include "Classes/Model/IMContactReader.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/IMMainThreadQueue.h"
#include "Classes/bench/BenchSupport.h"
#include "qzbiz/contact/ContactManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/ContactCollection.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/AccountData.h"
#include "qzsys/HttpRequest.h"
#include "qzsys/QzFuncDispatcher.h"
#include "qzsys/XmlDocument.h"
#include "testing/service/LoginService.h"

namespace {

using shellbench::PeakMiB;

void BM_ColdStartToInitialisedCore(benchmark::State& state) {
    talvex::testing::CLoginService service;
    qzsys::http::CHttpRequest::SetCaBundle(service.CaPath());
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const QString home = dir.path() + "/Talvex";
        setenv("TALVEX_HOME", home.toUtf8().constData(), 1);
        QDir().mkpath(home + "/Config");
        QFile config(home + "/Config/Client.config");
        config.open(QIODevice::WriteOnly);
        config.write(("\xEF\xBB\xBF<ImpsConfiguration><AppSettings><NavigatorUrl>" +
                      service.NavigationUrl() + "</NavigatorUrl></AppSettings></ImpsConfiguration>")
                         .c_str());
        config.close();
        CQzLibCoreEntry core;
        CQzLibLoginCore login;
        CManualShellClock clock;
        auto dispatcher = IMNotificationDispatcher::createForTest();
        auto delegate =
            std::make_unique<TalvexAppDelegate>(&core, &login, &clock, dispatcher.get());
        delegate->setStartNetworkMonitor(false);
        state.ResumeTiming();

        delegate->applicationDidFinishLaunching();
        shellbench::Pump([&] { return delegate->isInitSuccess(); });

        state.PauseTiming();
        bool terminated = false;
        delegate->setTerminateHandler([&] { terminated = true; });
        if (delegate->applicationShouldTerminate() == TalvexAppDelegate::TerminateLater)
            shellbench::Pump([&] { return terminated; });
        delegate->applicationWillTerminate();
        delegate.reset();
        dispatcher.reset();
        CLoginController::Uninitialize();
        unsetenv("TALVEX_HOME");
        state.ResumeTiming();
    }
    qzsys::http::CHttpRequest::SetCaBundle("");
    state.counters["peak_MiB"] = PeakMiB();
}
BENCHMARK(BM_ColdStartToInitialisedCore)->Unit(benchmark::kMillisecond)->Iterations(10);

// 5,000 contacts in the business contact list of a session (no network), as a sign-in leaves
// them: 10 buddy lists, Chinese names, every fourth one online.
struct TCoreContacts {
    TCoreContacts() {
        qzsys::async::CQzFuncDispatcher::Instance().InitializeDispatcher([] {});
        cache = std::filesystem::temp_directory_path() /
                ("talvex-shell-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(cache);
        qzbiz::persistence::init_cache_path(cache.wstring() + L"/");
        qzbiz::TAccountData account;
        account.m_internalId = L"9001";
        session.Initialize(17, account);
        static const wchar_t* kSurnames = L"王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗";
        static const wchar_t* kGiven = L"伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀霞平";
        std::wstring text = L"<results><user-info><contact-list version=\"a\"><buddy-lists>";
        for (int g = 1; g <= 10; ++g)
            text += L"<buddy-list id=\"" + std::to_wstring(g) + L"\" name=\"分组" +
                    std::to_wstring(g) + L"\"/>";
        text += L"</buddy-lists><buddies>";
        for (int i = 0; i < kCount; ++i) {
            std::wstring name;
            name += kSurnames[i % 20];
            name += kGiven[(i / 20) % 20];
            name += kGiven[(i / 400) % 20];
            text += L"<b i=\"" + std::to_wstring(100000000 + i * 13) + L"\" u=\"sip:" +
                    std::to_wstring(700000000 + i) + L"@d.example\" n=\"" + name + L"\" l=\"" +
                    std::to_wstring(1 + i % 10) + L"\" r=\"1\" o=\"0\" p=\"birthday=1;\"/>";
        }
        text += L"</buddies></contact-list></user-info></results>";
        qzsys::xml::CXmlDocument document;
        document.LoadXml(text);
        session.GetContactManager().LoadContactListFromReg(document.RootElement());
    }
    ~TCoreContacts() {
        session.UnInitialize();
        std::error_code ignored;
        std::filesystem::remove_all(cache, ignored);
    }
    // The query the window side makes: every contact copied into a plain record.
    std::vector<TBuddyCatalog> Query() {
        std::vector<TBuddyCatalog> out;
        const auto& contacts = session.GetContactManager().GetContactList()->GetContacts();
        out.reserve(contacts.size());
        int i = 0;
        for (const auto& c : contacts) {
            TBuddyCatalog r;
            r.handle = c->GetHandle();
            r.localName = ApplicationUtility::convertwcharString(c->GetUserSetName());
            r.nickname = ApplicationUtility::convertwcharString(c->GetNickName());
            r.uid = ApplicationUtility::convertwcharString(c->GetInternalId());
            r.sid = ApplicationUtility::convertwcharString(c->GetId());
            r.groups.assign(c->GetBelongToGroups().begin(), c->GetBelongToGroups().end());
            r.contactType = c->GetContactType();
            r.relationStatus = c->GetRelationStatus();
            r.blockedHandle = c->GetBlockedHandle();
            r.basicServiceStatus = 1;
            // Presence as the subscription would have brought it.
            r.mainPresence = (i++ % 4 == 0) ? 400 : 0;
            out.push_back(std::move(r));
        }
        return out;
    }
    static constexpr int kCount = 5000;
    std::filesystem::path cache;
    qzbiz::CSession session;
};

class CVectorSource : public IContactSource {
public:
    std::optional<std::vector<TContactGroupRecord>> groupList() override { return groups; }
    std::optional<std::vector<TBuddyCatalog>> contactList() override { return contacts; }
    std::optional<TBuddyCatalog> catalog(int) override { return std::nullopt; }
    std::optional<TBuddyCatalog> contactInfo(int) override { return std::nullopt; }
    std::vector<TContactGroupRecord> groups;
    std::vector<TBuddyCatalog> contacts;
};

TCoreContacts& Contacts() {
    static TCoreContacts* contacts = new TCoreContacts;
    return *contacts;
}

void BM_CoreContactQuery5000(benchmark::State& state) {
    TCoreContacts& core = Contacts();
    for (auto _ : state) benchmark::DoNotOptimize(core.Query());
    state.SetItemsProcessed(state.iterations() * TCoreContacts::kCount);
    state.counters["peak_MiB"] = PeakMiB();
}
BENCHMARK(BM_CoreContactQuery5000)->Unit(benchmark::kMillisecond);

void BM_ShellContactTree5000(benchmark::State& state) {
    CVectorSource source;
    for (int g = 1; g <= 10; ++g)
        source.groups.push_back({g, QString::fromUtf8("分组") + QString::number(g)});
    source.contacts = Contacts().Query();
    IMContactReader* reader = IMContactReader::getContactReader();
    reader->setContactSource(&source);
    reader->setShouldSort(true);
    size_t placed = 0;
    for (auto _ : state) {
        reader->updateContactData();  // groups, buddies, placement, sorted order
        state.PauseTiming();
        reader->stopLoadBuddyImage();
        placed = reader->getAllBuddy().size();
        state.ResumeTiming();
    }
    if (placed != static_cast<size_t>(TCoreContacts::kCount)) state.SkipWithError("buddies lost");
    reader->clearContactData();
    reader->setContactSource(nullptr);
    state.SetItemsProcessed(state.iterations() * TCoreContacts::kCount);
    state.counters["peak_MiB"] = PeakMiB();
}
BENCHMARK(BM_ShellContactTree5000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    IMMainThreadQueue::initialize();
    // The windows reach each other through the application's navigation, as in the program.
    TalvexNavigator::install();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
