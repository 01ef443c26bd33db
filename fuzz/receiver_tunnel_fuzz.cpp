// A peer's units drive a receiver session's tunnels: whatever they say, the
// client must not crash, and nothing may be written outside the accepted
// targets (a single file and a folder inside one work folder).
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "qzftlib/ReceiverPoolController.h"
#include "qzsys/TxtUtil.h"

using namespace qzftlib;
namespace fs = std::filesystem;

namespace {

std::wstring W(const std::string& s) { return qzsys::txtutil::convert_utf8_to_wcs_lenient(s); }

const std::string& Work() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/receiver_tunnel_fuzz.XXXXXX";
        return std::string(::mkdtemp(pattern));
    }();
    return dir;
}

// The targets, names derived from them (partial copies, resume files, free
// variants) and the engine's list; nothing else may appear.
bool Allowed(std::string name) {
    // A taken name is received as "(n)name", and a taken "(n)name" as "(m)(n)name".
    while (name.size() > 2 && name[0] == '(') {
        const auto close = name.find(')');
        if (close == std::string::npos || close <= 1 ||
            name.find_first_not_of("0123456789", 1) != close)
            break;
        name.erase(0, close + 1);
    }
    return name.rfind("target", 0) == 0 || name.rfind("single", 0) == 0 ||
           name.rfind("TalvexFtV5.xml", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string work = Work();
    std::error_code ec;
    fs::remove_all(work + "/target", ec);
    fs::create_directory(work + "/target", ec);
    {
        CReceiverPoolController controller(nullptr, W(work + "/"), L"sip:1@peer");
        TInnerTransferQueryInfo folder;
        folder.orgName = L"target";
        folder.size = 1 << 20;
        folder.path = W(work + "/target");
        controller.SaveUserOperate(L"F", folder);
        TInnerTransferQueryInfo single;
        single.orgName = L"single";
        single.size = 100000;
        single.path = W(work + "/single.bin");
        single.resume = size > 0 && (data[0] & 1);
        controller.SaveUserOperate(L"S", single);

        auto unit = std::make_unique<TPoolData>();
        std::size_t consumed = 0;
        while (size > 0 && FrameUnit(data, size, *unit, consumed) == FrameResult::kComplete) {
            TPoolData* slot = controller.GetRecvPool()->ForceGetBufferSlot();
            std::memcpy(static_cast<void*>(slot), unit.get(), sizeof(TPoolData));
            controller.GetRecvPool()->SetValueableBuffer(slot);
            controller.ThreadDealRecvData();
            while (TPoolData* u = controller.GetSendPool()->GetBufferData())
                controller.GetSendPool()->SetReleaseBuffer(u);
            data += consumed;
            size -= consumed;
        }
        controller.CancelAll();
        controller.ThreadDealRecvData();
        controller.IsTunnelEmpty();
    }
    for (const auto& entry : fs::directory_iterator(work, ec))
        if (!Allowed(entry.path().filename().string())) std::abort();
    for (const auto& entry : fs::directory_iterator(work, ec))
        if (entry.path().filename().string() != "target") fs::remove_all(entry.path(), ec);
    return 0;
}
