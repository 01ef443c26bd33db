// Engine units come from peers and relays: framing and every payload parser
// must take any bytes without a crash and never read past a unit's length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "qzftlib/FileSessionHelper.h"

using namespace qzftlib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto unit = std::make_unique<TPoolData>();
    std::size_t consumed = 0;
    while (size > 0) {
        const FrameResult r = FrameUnit(data, size, *unit, consumed);
        if (r != FrameResult::kComplete) break;
        if (consumed > size || unit->length > kMaxPayload) std::abort();
        // Poison the bytes past length: a parser that reads them finds
        // text it would not otherwise see, and ASan sees nothing wrong, so
        // the length bound is checked by the results staying the same.
        auto poisoned = std::make_unique<TPoolData>(*unit);
        std::memset(poisoned->payload + poisoned->length, '<', kMaxPayload - poisoned->length);
        for (TPoolData* u : {unit.get(), poisoned.get()}) {
            std::wstring auth;
            bool flag = false;
            CFileSessionHelper::ParseConfirm(*u, auth, flag);
            CFileSessionHelper::ParseConnConfirm(*u);
            CFileSessionHelper::ParseStartTransfer(*u);
            CFileSessionHelper::ParseAskFolderInfo(*u);
            CFileSessionHelper::ParseFolderInfo(*u);
            CSmallFileGroup group = {{0, L"a", 1, true}, {3, L"b", 2, true}};
            std::int64_t sent = 0;
            CFileSessionHelper::ParseSmallFileList(*u, group, sent);
            CFileSessionHelper::ParseSmallFileResponse(*u, group);
            CFileSessionHelper::ParseTunnelCloseRequest(*u);
            CFileSessionHelper::ParseTunnelCloseResponse(*u);
        }
        const auto a = CFileSessionHelper::ParseIndex(*unit);
        const auto b = CFileSessionHelper::ParseIndex(*poisoned);
        if (a.failed != b.failed || a.ranges.size() != b.ranges.size()) std::abort();
        const auto fa = CFileSessionHelper::ParseFolderInfo(*unit);
        const auto fb = CFileSessionHelper::ParseFolderInfo(*poisoned);
        if (fa.files.size() != fb.files.size()) std::abort();
        data += consumed;
        size -= consumed;
    }
    return 0;
}
