// The entry functions copy what they are given and route each request, on the guard thread,
// to the right method of the peer's session: relay lists (count 0, null entries), a listen
// key, addresses (a record with count 1 but no array carries none).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "qzftlib/FileTransferManager.h"
#include "qzftlib/FileTransferV5.h"
#include "qzftlib/TransferConnectManager.h"
#include "qzftlib/tests/EngineTestSupport.h"
#include "qzsys/tests/Counterpart.h"

namespace {

using namespace qzftlib;

// Guards g_calls, because the entries are appended on the guard thread while the test body reads
// them at the end.
std::mutex g_mutex;
std::vector<std::wstring> g_calls;
// The signal is registered as a plain function pointer that cannot capture anything, so its count
// lives at file scope. It is atomic because the test polls it without taking g_mutex.
std::atomic<int> g_statistics{0};
void OnStatistics(const FileTransferStatistics&) { ++g_statistics; }

void Record(const std::wstring& call) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.push_back(call);
}

// Puts a semicolon after each entry, so relay1:443 and relay2:8080 give
// "[relay1:443;relay2:8080;]" and an empty list gives "[]". The list pointer is dereferenced
// unchecked: even a request with count 0 has to arrive with a list.
std::wstring Join(const TRelayServerList& servers) {
    std::wstring out = L"[";
    for (const auto& s : *servers) out += s + L";";
    return out + L"]";
}

// A connection method that opens nothing and only writes down what it was asked to do. Each entry
// starts with the number of the method's type, so the expected strings show which method a request
// reached as well as its arguments.
class RecordingRoutes : public TransferMethodEntry {
public:
    RecordingRoutes(EMethodEntryActorType type) : m_type(type) {}
    EMethodEntryActorType GetType() const override { return m_type; }
    void StartAction() override {}
    void EndAction() override { MethodStatus(kMethodReady); }
    void CheckingBySession() override {}
    void NotifyBackupAction() override {}
    void RemoveSocketBase(const std::shared_ptr<CQzftSocketBase>&) override {}
    void BanConnectionByPelq(const std::wstring& key) override {
        Record(std::to_wstring(m_type) + L" ban " + key);
    }
    std::int32_t GetActorStartTime() const override { return 1; }
    void BeStartAction(const std::wstring& key) override {
        Record(std::to_wstring(m_type) + L" key " + key);
    }
    // Lists the items in the order received. With no items only the word "addresses" remains,
    // which is how a record without an array shows up in the expected calls.
    void BeStartAction(const TInnderConnectionArgs& args) override {
        std::wstring text = std::to_wstring(m_type) + L" addresses";
        for (const auto& item : args.items)
            text += L" " + item.Ip + L":" + std::to_wstring(item.Port) + L"/" + item.Key;
        Record(text);
    }
    // Takes the same arguments as StartConnectTo; the words "http" and "tcp" in the entries tell
    // which of the two was called.
    void BeStartAction(const TRelayServerList& servers, const std::wstring& key) override {
        Record(std::to_wstring(m_type) + L" http " + Join(servers) + L" " + key);
    }
    void StartConnectTo(const TRelayServerList& servers, const std::wstring& key) override {
        Record(std::to_wstring(m_type) + L" tcp " + Join(servers) + L" " + key);
    }

private:
    EMethodEntryActorType m_type;
};

TEST(FileTransferV5Threaded, RequestsReachTheirMethodsWithCopiedArguments) {
    g_calls.clear();
    // One recorder for each type, so a request that went to the wrong method would appear under
    // another number instead of vanishing.
    CTransferConnectManager::SetMethodFactory([](CTransferConnectManager&) {
        std::vector<std::unique_ptr<TransferMethodEntry>> list;
        for (auto type : {kMethodDirectAccept, kMethodDirectConnect, kMethodUpnpAccept,
                          kMethodUpnpConnect, kMethodTcpRelay, kMethodHttpRelay})
            list.push_back(std::make_unique<RecordingRoutes>(type));
        return list;
    });
    TSignalSet signals;
    signals.sessionStatistics = &OnStatistics;
    RegisterSignals(signals);
    const std::wstring peer = L"orv:77@example.com";
    qzsys_test::TempDir dir;
    TTransferQueryInfo info;
    info.size = 10;
    info.path = L"/nonexistent-target-folder/never";
    ReceiverStartTransfer(peer, L"t", info);

    {
        const wchar_t* servers[] = {L"relay1:443", nullptr, L"relay2:8080"};
        std::wstring key = L"relaykey";
        ReceiverTcpRelay(peer, key, servers, 3);
        key = L"changed";  // the request holds its own copy
        ReceiverTcpRelay(peer, L"empty", nullptr, 0);
        // Count 1 with a three-entry array: only relay1:443 may be read, so the count sets the
        // limit and not the array's contents.
        ReceiverCreateHttpTunnel(peer, L"session", servers, 1);
    }
    ReceiverCreateListener(peer, L"listen-key");
    {
        TDirectConn items[2];
        items[0].Ip = L"10.0.0.1";
        items[0].Port = 4000;
        items[0].Key = L"k1";
        items[1].Ip = L"10.0.0.2";
        items[1].Port = 4001;
        items[1].Key = L"k2";
        TTransferConnectionExchangeArgs args;
        args.count = 2;
        args.ListenningItems = items;
        ReceiverCreateConnector(peer, args);
        // The request was posted with 10.0.0.1. The expected call still shows that address, so the
        // items must have been copied before the entry function returned.
        items[0].Ip = L"overwritten";
    }
    {
        TAskDirectConn ask;
        ask.key = L"ask";
        TTransferConnectionExchangeArgs onlyAsk;
        onlyAsk.count = 1;  // a listen request alone: no array
        onlyAsk.listenRequest = &ask;
        ReceiverCreateConnector(peer, onlyAsk);
    }
    ReceiverCreateListener(L"orv:other@x", L"no session: dropped");
    ReceiverCloseTransfer(peer, L"t");

    // Closing is the last request for this peer and the guard thread runs posts in order, so once
    // the statistics arrive the earlier requests have been recorded.
    ASSERT_TRUE(qzftlib_test::WaitUntil([] { return g_statistics.load() == 1; }));
    const std::vector<std::wstring> expected = {
        L"3 tcp [relay1:443;relay2:8080;] relaykey",
        L"3 tcp [] empty",
        L"4 http [relay1:443;] session",
        L"1 key listen-key",
        L"2 addresses 10.0.0.1:4000/k1 10.0.0.2:4001/k2",
        L"2 addresses",
    };
    std::lock_guard<std::mutex> lock(g_mutex);
    EXPECT_EQ(g_calls, expected);
    // The signals and the method factory are shared by the whole process; both are reset so that
    // later tests do not run into these recorders.
    RegisterSignals(TSignalSet{});
    CTransferConnectManager::SetMethodFactory(nullptr);
}

}  // namespace
