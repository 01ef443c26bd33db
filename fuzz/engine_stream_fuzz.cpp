// The transfer connection frames whatever a peer or relay sends: any byte stream must leave
// the receive pool holding only whole units with a length of at most 31,000 and no
// connection-control or compressed kind, must never crash, and a stream the connection cannot
// frame must cost only that socket.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "qzftlib/PoolDataVector.h"
#include "qzftlib/TransferConnection.h"
#include "qzftlib/tests/EngineTestSupport.h"

using namespace qzftlib;

namespace {

struct Engine {
    CPoolDataVector sendPool{16};
    CPoolDataVector recvPool{32};
    qzftlib_test::RecordingMethod method;
    CTransferConnection connection{&sendPool, &recvPool};
};

void Drain(Engine& e) {
    while (TPoolData* unit = e.recvPool.GetBufferData()) {
        if (unit->length > kMaxPayload) std::abort();
        if (unit->kind == kKindConnControl || unit->kind == kKindCompressedFileData ||
            unit->kind == kKindCompressedSmallFileData)
            std::abort();
        e.recvPool.SetReleaseBuffer(unit);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Engine* engine = new Engine();  // one connection thread for the whole run
    auto socket = std::make_shared<qzftlib_test::ScriptSocket>();
    socket->Inbound(data, size);
    const int removedBefore = engine->method.removed.load();
    if (!engine->connection.AddConnection(socket, &engine->method)) std::abort();
    // Until every byte was taken (or the socket was dropped), draining as we go so the pool
    // never stops the reads.
    const auto consumed = [&] {
        Drain(*engine);
        return socket->GetRecvLength() == static_cast<std::int64_t>(size) ||
               engine->method.removed.load() > removedBefore;
    };
    if (!qzftlib_test::WaitUntil(consumed)) std::abort();
    socket->recvError = ECONNRESET;
    if (!qzftlib_test::WaitUntil([&] {
            Drain(*engine);
            return engine->method.removed.load() > removedBefore;
        }))
        std::abort();
    if (!qzftlib_test::WaitUntil([&] { return engine->connection.IsRunningSocketEmpty(); }))
        std::abort();
    Drain(*engine);
    if (engine->recvPool.InUse() != 0) std::abort();  // a dropped socket gives its buffer back
    return 0;
}
