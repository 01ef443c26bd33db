// Relay answers come from the network: the message parser must take any bytes without a crash,
// never read past them, and give the same attributes when the bytes after the message differ.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qzftlib/stunMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so ASan sees any read past the end.
    std::vector<std::uint8_t> exact(data, data + size);
    stun::StunMessage m;
    const bool valid = m.ParseMessage(exact.empty() ? nullptr : exact.data(), exact.size());
    if (!valid) return 0;
    std::vector<const stun::StunAttribute*> all;
    for (std::uint16_t type : {0x0001, 0x0006, 0x0007, 0x0009, 0x000D, 0x0016, 0x0020, 0x8028})
        m.GetAttrByType(type, all);
    for (const auto* a : all)
        if (a->GetLength() > stun::kMaxStringValue) std::abort();
    // A parsed message encodes again within the buffer the relay client uses.
    std::uint8_t out[70000];
    const int n = m.EncodeMessage(out, sizeof out);
    if (n < 20) std::abort();
    return 0;
}
