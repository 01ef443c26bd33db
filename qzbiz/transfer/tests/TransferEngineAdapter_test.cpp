// The engine's own reports, raised on an engine thread with records that live
// only for the call, reach the manager as copies on the main thread.
#include "qzbiz/transfer/TransferEngineAdapter.h"

#include <thread>

#include "qzbiz/transfer/tests/TransferTestSupport.h"
#include "qzftlib/SingalManager.h"

namespace transfer_test {
namespace {

class TransferEngineAdapterThreaded : public TransferTest {};

TEST_F(TransferEngineAdapterThreaded, EngineReportsArriveAsCopiesOnTheMainThread) {
    auto dialog = Established("501");
    const std::string path = MakeFile("a.bin", 10);
    ASSERT_EQ(transfers().NotifyPeerEndRecvFile(dialog, W(path), {{Buddy("501")->GetHandle()}}, 0),
              0);
    const std::string id = IdOf(Infos().at(0));
    // Empties the signals logged by the offer, so the comparison at the end sees nothing but the
    // engine's report.
    Signals();
    // The adapter is a temporary, so the connections made here have to outlast it. They must exist
    // before the thread below raises its first report.
    CFtV5TransferEngine().RegisterSignals();
    std::thread engine([&] {
        const std::wstring peer = L"sip:501@d.example";
        {
            std::vector<qzftlib::TDirectConn> items{{L"10.0.0.1", 7000, L"key-a", false},
                                                    {L"10.0.0.2", 7001, L"key-b", false}};
            qzftlib::TAskDirectConn ask{L"ask-key", false};
            qzftlib::TTcpRelay tcp{L"198.51.100.1:443", L"relay-key"};
            qzftlib::TTransferConnectionExchangeArgs args;
            args.count = 2;
            // The arguments only point at the locals of this block, which is why a report that
            // kept the pointers would read dead memory once the block ends.
            args.ListenningItems = items.data();
            args.listenRequest = &ask;
            args.tcpRelay = &tcp;
            EXPECT_TRUE(qzftlib::InvokeSenderTransferConnectionExchange(peer, args));
        }  // the engine's records are gone before the main thread looks
        EXPECT_TRUE(qzftlib::InvokeSenderTransferStatusChanged(peer, W(id), 2, L"a.bin", 10));
    });
    engine.join();
    // The thread has finished, yet nothing has been sent: the reports wait in the main thread's
    // queue until it is drained.
    EXPECT_TRUE(Infos().empty());
    main_.Drain();
    const std::string c = "sip:501@d.example <args action=\"connection\">";
    // One exchange becomes three messages, the listen request first. Both candidates share one
    // listen element that joins their addresses but carries the port and key of the first, so 7001
    // and key-b do not appear; of the relay, the key alone is sent.
    EXPECT_EQ(
        Infos(),
        (Lines{c + "<listen-please type=\"local\" key=\"ask-key\" direction=\"out\" /></args>",
               c + "<listen ip=\"10.0.0.1;10.0.0.2\" port=\"7000\" key=\"key-a\" "
                   "direction=\"out\" /></args>",
               c + "<ts key=\"relay-key\" direction=\"out\" /></args>"}));
    EXPECT_EQ(Signals(), (Lines{"progress a.bin 2 10"}));
}

}  // namespace
}  // namespace transfer_test
