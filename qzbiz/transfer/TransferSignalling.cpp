/*
 * Writes and reads the XML bodies with which the two ends of a transfer agree on it and on a way
 * to connect. The Build functions go through Action, which gives them one shape: an args element
 * naming the action, with a single child that carries the details. ReadConnectionAction works the
 * other way and turns the children of a received connection action into a list of engine calls,
 * which it returns without making them. Both halves must agree on element names, attribute names
 * and the semicolon between addresses. Nothing is kept between calls.
 */
#include "qzbiz/transfer/TransferSignalling.h"

#include <cerrno>
#include <cwchar>

#include "qzsys/TxtUtil.h"
#include "qzsys/XmlTextWriter.h"

namespace qzbiz {

using qzsys::xml::CXmlElement;
using qzsys::xml::CXmlTextWriter;

namespace {

// <args action="..."><child .../></args>, filled by `fill` between the two.
template <typename Fill>
std::wstring Action(const wchar_t* action, const wchar_t* child, Fill fill) {
    // `fill` runs while the child's start tag is still open, so the attributes it writes land on
    // the child and not on args. Text content has to come after the last attribute.
    std::wstring out;
    CXmlTextWriter w(&out);
    w.WriteStartElement(L"args");
    w.WriteAttributeString(L"action", action);
    w.WriteStartElement(child);
    fill(w);
    w.WriteEndElement();
    w.WriteEndElement();
    return out;
}

// A missing attribute and an empty one look the same to the callers: both give an empty string.
std::wstring Attr(const CXmlElement& e, const wchar_t* name) {
    const wchar_t* v = e.Attribute(name);
    return v ? std::wstring(v) : std::wstring();
}

std::uint16_t ReadPort(const std::wstring& text) {
    wchar_t* end = nullptr;
    // wcstol sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good port look bad. Text without leading digits gives 0, while "443" gives 443.
    errno = 0;
    const long v = std::wcstol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE) return 0;
    return static_cast<std::uint16_t>(v);
}

std::vector<MultipleServerInfo::ServerIPPoint> OrderedRelays(const CXmlElement& e,
                                                             const std::wstring& own, bool tcp) {
    // The relays offered by the peer are first restricted against this end's own list and only
    // then ordered, so the sorting sees just what the restriction left.
    MultipleServerInfo info;
    info.InitFromStr(Attr(e, L"host"));
    info.RestrictToOwnList(own);
    std::vector<MultipleServerInfo::ServerIPPoint> ordered;
    info.SortByISP(ordered);
    if (tcp) {
        // SortPort works on the list inside a MultipleServerInfo, so the ISP order is put into a
        // second one, sorted there and read back. HTTP relays skip this step.
        MultipleServerInfo sorted;
        sorted.Servers() = ordered;
        sorted.SortPort(443);
        ordered = sorted.Servers();
    }
    return ordered;
}

}  // namespace

std::wstring BuildAskBody(const std::wstring& element, const std::wstring& transferId,
                          const std::wstring& name, std::uint64_t size) {
    return Action(L"ask", element.c_str(), [&](CXmlTextWriter& w) {
        // Only an image strictly below the limit is marked for direct sending; one of exactly
        // kDirectPictureLimit bytes, or any other element, goes without the attribute.
        if (element == L"image" && size < kDirectPictureLimit)
            w.WriteAttributeString(L"method", L"direct");
        w.WriteAttributeString(L"transfer-id", transferId);
        w.WriteAttributeString(L"name", name);
        w.WriteAttributeString(L"size", std::to_wstring(size));
    });
}

std::wstring BuildAcceptBody(const std::wstring& transferId) {
    return Action(L"accept", L"file",
                  [&](CXmlTextWriter& w) { w.WriteAttributeString(L"transfer-id", transferId); });
}

std::wstring BuildListenBody(const std::vector<TDirectConn>& candidates, bool out) {
    // The empty body tells the caller that there is nothing to send; it also protects the reads of
    // candidates[0] below.
    if (candidates.empty()) return {};
    std::wstring ips;
    for (const auto& c : candidates) ips += (ips.empty() ? L"" : L";") + c.address;
    return Action(L"connection", L"listen", [&](CXmlTextWriter& w) {
        w.WriteAttributeString(L"ip", ips);
        // One port and one key stand for the whole address list, so the candidates must share
        // those of the first. Addresses A and B on port 5000 go out as "A;B" with port 5000, and
        // the reader rebuilds two candidates from that.
        w.WriteAttributeString(L"port", std::to_wstring(candidates[0].port));
        w.WriteAttributeString(L"key", candidates[0].key);
        w.WriteAttributeString(L"direction", out ? L"out" : L"in");
    });
}

std::wstring BuildListenPleaseBody(bool upnp, const std::wstring& key, bool out) {
    return Action(L"connection", L"listen-please", [&](CXmlTextWriter& w) {
        // ReadConnectionAction makes a listener only from type "local" with direction "out"; other
        // combinations produce no call there.
        w.WriteAttributeString(L"type", upnp ? L"upnp" : L"local");
        w.WriteAttributeString(L"key", key);
        w.WriteAttributeString(L"direction", out ? L"out" : L"in");
    });
}

std::wstring BuildTsBody(const std::wstring& relayText, const std::wstring& key) {
    return Action(L"connection", L"ts", [&](CXmlTextWriter& w) {
        // Without relay text the host attribute is left out altogether, and the reader then sees
        // an empty host.
        if (!relayText.empty()) w.WriteAttributeString(L"host", CreateTcpRelayHost(relayText));
        w.WriteAttributeString(L"key", key);
        w.WriteAttributeString(L"direction", L"out");
    });
}

std::wstring BuildTsHttpBody(const std::wstring& relayText, const std::wstring& key) {
    return Action(L"connection", L"tshttp", [&](CXmlTextWriter& w) {
        if (!relayText.empty()) w.WriteAttributeString(L"host", CreateHttpRelayHost(relayText));
        w.WriteAttributeString(L"key", key);
    });
}

std::wstring BuildDirectDataBody(const std::wstring& transferId, std::uint64_t start,
                                 const std::string& chunk) {
    return Action(L"direct-data", L"data", [&](CXmlTextWriter& w) {
        w.WriteAttributeString(L"transfer-id", transferId);
        w.WriteAttributeString(L"start", std::to_wstring(start));
        // `end` is the index of the last byte, not one past it: 100 bytes from start 300 give end
        // 399, and the next chunk starts at 400. The chunk must hold at least one byte.
        w.WriteAttributeString(L"end", std::to_wstring(start + chunk.size() - 1));
        // Base64 uses no character that XML has to escape, so the text can be written raw.
        w.WriteRawText(qzsys::txtutil::convert_to_base64_wcs(chunk));
    });
}

std::wstring BuildCompleteBody(const std::wstring& transferId) {
    return Action(L"direct-data", L"complete",
                  [&](CXmlTextWriter& w) { w.WriteAttributeString(L"transfer-id", transferId); });
}

std::wstring BuildCancelBody(const std::wstring& transferId, int reason) {
    return Action(L"cancel", L"item", [&](CXmlTextWriter& w) {
        w.WriteAttributeString(L"transfer-id", transferId);
        w.WriteAttributeString(L"reason", std::to_wstring(reason));
    });
}

// Calls come back in the order of the children. A child that is not an element, or one whose
// method is switched off, ends the reading: later children are not looked at, but the calls
// already collected are kept. Unknown element names are passed over.
std::vector<TEngineConnectionCall> ReadConnectionAction(const CXmlElement& args,
                                                        const TTransferOverride& methods,
                                                        const std::wstring& ownRelayText) {
    std::vector<TEngineConnectionCall> calls;
    if (!methods.valid) return calls;
    for (const auto* node = args.FirstChild(); node; node = node->NextSibling()) {
        const CXmlElement* e = node->ToElement();
        if (!e) break;
        // The view makes the comparisons below go by content; comparing the bare pointers would
        // not.
        const std::wstring_view name = e->Value();
        if (name == L"listen") {
            if (!methods.p2pDirect) break;
            const std::uint16_t port = ReadPort(Attr(*e, L"port"));
            const std::wstring key = Attr(*e, L"key");
            // The direction tells which role this end plays: "out" means it is receiving and
            // connects as the receiver, and anything else, a missing attribute included, makes it
            // the sender.
            TEngineConnectionCall call{Attr(*e, L"direction") == L"out"
                                           ? TEngineConnectionCall::kReceiverCreateConnector
                                           : TEngineConnectionCall::kSenderCreateConnector,
                                       key,
                                       {},
                                       {}};
            std::vector<std::wstring> ips;
            qzsys::txtutil::wcs_split(Attr(*e, L"ip"), L";", ips);
            for (const auto& ip : ips) call.candidates.push_back(TDirectConn{ip, port, key, false});
            calls.push_back(std::move(call));
        } else if (name == L"listen-please") {
            if (!methods.p2pDirect) break;
            // A request that does not match is skipped without ending the loop, so the children
            // after it still count.
            if (Attr(*e, L"direction") == L"out" && Attr(*e, L"type") == L"local")
                calls.push_back(
                    {TEngineConnectionCall::kReceiverCreateListener, Attr(*e, L"key"), {}, {}});
        } else if (name == L"ts") {
            if (!methods.tcpRelay) break;
            TEngineConnectionCall call{
                TEngineConnectionCall::kReceiverTcpRelay, Attr(*e, L"key"), {}, {}};
            for (const auto& s : OrderedRelays(*e, ownRelayText, true)) {
                // Both ports of a server stay next to each other in the list: S with ports 443 and
                // 80 gives "S:443" and then "S:80" before the next server's entries.
                call.servers.push_back(s.ip + L":" + std::to_wstring(s.port1));
                // A server with one port has no second text: ":0" names no server.
                if (s.port2 != 0) call.servers.push_back(s.ip + L":" + std::to_wstring(s.port2));
            }
            calls.push_back(std::move(call));
        } else if (name == L"tshttp") {
            if (!methods.httpRelay) break;
            TEngineConnectionCall call{
                TEngineConnectionCall::kReceiverCreateHttpTunnel, Attr(*e, L"key"), {}, {}};
            // Only the first port is used for the HTTP tunnel, so each server gives exactly one
            // entry.
            for (const auto& s : OrderedRelays(*e, ownRelayText, false))
                call.servers.push_back(s.ip + L":" + std::to_wstring(s.port1));
            calls.push_back(std::move(call));
        }
    }
    return calls;
}

}  // namespace qzbiz
