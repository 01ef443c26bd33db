// Share-channel bytes come from any host that reaches a listener or a relay: every check and
// the data-package reader must take any input without harm, and a package called complete
// must lie wholly inside the bytes that were given.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qzbiz/share/P2PChannelProtocolHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qzbiz::p2p;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string session = "{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}";
    if (size >= NegotiateLength) CheckNegotiate(bytes.substr(0, NegotiateLength), session);
    if (size >= NegotiateReplyLength) {
        CheckNegotiateReply(bytes.substr(0, NegotiateReplyLength), session);
        CheckRelayReply(bytes.substr(0, RelayReplyLength));
    }
    // A receive buffer: consume packages the way the sink does, until one is not complete.
    std::string_view buffer = bytes;
    for (;;) {
        std::uint32_t length = 0;
        std::string text;
        const EDataParse r = ParseDataPackage(buffer, length, text);
        if (r != EDataParse::Complete) break;
        if (length == 0 || length > MaxDataPayload ||
            DataPackageHeaderLength + length > buffer.size() || text.size() != 38)
            std::abort();
        buffer.remove_prefix(DataPackageHeaderLength + length);
    }
    // Session texts from the wire side too: building never fails, matching never throws.
    const std::string_view text = bytes.substr(0, size < 64 ? size : 64);
    qzbiz::CP2PChannelProtocolHeader h(24);
    h.setSessionID(text);
    if (SessionMatches(h, text) && h.getSessionBytes() == std::string(16, '\0')) std::abort();
    std::string relay;
    BuildRelayHello(text, 1, text, text, relay);
    return 0;
}
