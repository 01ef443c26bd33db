/*
 * Builds the XML bodies that two peers exchange to offer, accept, complete, cancel or reroute a
 * file share, and turns received bodies back into plain structs. Each builder writes into a local
 * string through a text writer, opening and closing elements in strict nesting, and the functions
 * keep no state between calls. Reading goes through Child and Attr, which accept a null element,
 * so a missing branch ends as empty text or zero rather than an error. WriteCandidates and
 * ReadCandidates are the two ends of one format: what one side writes from its own fields the
 * other stores in its peer fields.
 */
#include "qzbiz/share/ShareContentMessages.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>

#include "qzsys/TxtUtil.h"
#include "qzsys/Uuid.h"
#include "qzsys/XmlElement.h"
#include "qzsys/XmlTextWriter.h"

namespace qzbiz::sharemsg {

using qzsys::xml::CXmlElement;
using qzsys::xml::CXmlTextWriter;

namespace {

std::wstring Lower(std::wstring text) {
    qzsys::txtutil::wcs_make_lower(text);
    return text;
}

// Pads to at least six hex digits and never truncates: 0x330000 gives 330000, 7 gives 000007, and
// a full 32-bit value takes eight digits, which still fit the buffer.
std::wstring Hex6(std::uint32_t value) {
    wchar_t buf[16];
    std::swprintf(buf, 16, L"%06x", value);
    return buf;
}

// Returns 0 for empty, negative, out-of-range or non-numeric text, so a caller can't tell a
// failure from a real zero. Trailing characters are tolerated: 12ab in base 10 gives 12. ParseSize
// below is stricter.
std::uint32_t ParseU32(const std::wstring& text, int base) {
    if (text.empty()) return 0;
    wchar_t* end = nullptr;
    // wcstoull sets errno on overflow but never clears it, so an old ERANGE would otherwise reject
    // a good value.
    errno = 0;
    const unsigned long long v = std::wcstoull(text.c_str(), &end, base);
    // wcstoull accepts a minus sign and wraps the result, hence the explicit test. The last test
    // matters because the parsed type is wider than the result: hex 100000000 parses without
    // ERANGE yet doesn't fit 32 bits.
    if (end == text.c_str() || errno == ERANGE || text[0] == L'-' || v > 0xFFFFFFFFull) return 0;
    return static_cast<std::uint32_t>(v);
}

// <share-content action="..."><file .../></share-content>
template <typename Fill>
std::wstring ShareContentFile(const wchar_t* action, Fill fill) {
    std::wstring out;
    CXmlTextWriter w(&out);
    w.WriteStartElement(L"share-content");
    w.WriteAttributeString(L"action", action);
    w.WriteStartElement(L"file");
    // The file start tag is still open here, so fill can add attributes straight to it; both
    // elements are closed after it returns.
    fill(w);
    w.WriteEndElement();
    w.WriteEndElement();
    return out;
}

// Adds attributes to the element the caller has just opened, so it must run before any child or
// text is written. Inner addresses go out as a hex list but the outer one stays dotted, and
// ReadCandidates relies on that difference.
void WriteCandidates(CXmlTextWriter& w, const CP2PTransportArgs& a) {
    w.WriteAttributeString(L"prefer-types", Hex6(a.m_ownPreferTypes));
    w.WriteAttributeString(L"inner-ip", WriteAddressList(a.m_ownInnerAddresses));
    w.WriteAttributeString(L"outer-ip", a.m_ownOuterAddress);
    w.WriteAttributeString(L"net-type", std::to_wstring(a.m_ownNetType));
    w.WriteAttributeString(L"udp-inner-port", std::to_wstring(a.m_ownUdpInnerPort));
    w.WriteAttributeString(L"udp-outer-port", std::to_wstring(a.m_ownUdpOuterPort));
    w.WriteAttributeString(L"tcp-port", std::to_wstring(a.m_ownTcpPort));
}

}  // namespace

// A case-sensitive substring test, not a word match: relay is also found in relayV2, and p2p in
// p2pudpv4, while scV2 and ScV2 stay distinct. A new mode word that contains an older one will
// also answer for it.
bool HasMode(const std::wstring& modes, const wchar_t* word) {
    return modes.find(word) != std::wstring::npos;
}

std::uint32_t convert_ip_unlong(const std::wstring& dotted) {
    in_addr addr{};
    const std::string text = qzsys::txtutil::convert_wcs_to_utf8(dotted);
    if (inet_pton(AF_INET, text.c_str(), &addr) != 1) return 0;
    return ntohl(addr.s_addr);
}

std::wstring convert_ip_wstring(const std::wstring& hex) {
    const std::uint32_t v = ParseU32(hex, 16);
    wchar_t buf[32];
    std::swprintf(buf, 32, L"%u.%u.%u.%u", (v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF,
                  v & 0xFF);
    return buf;
}

std::wstring WriteAddressList(const std::vector<std::wstring>& dotted) {
    std::wstring out;
    for (std::size_t i = 0; i < dotted.size(); ++i) {
        const std::uint32_t v = convert_ip_unlong(dotted[i]);
        if (v == 0) continue;
        wchar_t buf[16];
        std::swprintf(buf, 16, L"%08X", v);
        out += buf;
        // The separator depends on the position in the input, so when the last entry is skipped
        // the text ends in a semicolon. ReadAddressList ignores the empty piece this leaves.
        if (i + 1 != dotted.size()) out += L";";
    }
    return out;
}

std::vector<std::wstring> ReadAddressList(const std::wstring& text) {
    std::vector<std::wstring> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(L';', start);
        if (end == std::wstring::npos) end = text.size();
        if (end > start) out.push_back(convert_ip_wstring(text.substr(start, end - start)));
        // Steps past the separator; after the last piece this is size + 1, which ends the loop.
        start = end + 1;
    }
    return out;
}

// The ids are compared as text, so 9 ranks above 10. This pairs with StartAsSenderOnOffering: when
// both peers announce p2pudpv4 and their ids differ, exactly one side gets true. With ids 200
// accepting and 100 offering, the accepting side gets true and the offering side false.
bool StartAsSenderOnAccepting(const std::wstring& ownSid, const std::wstring& peerSid,
                              const std::wstring& peerModes) {
    return ownSid > peerSid && HasMode(peerModes, L"p2pudpv4");
}

// Without p2pudpv4 in the peer's modes the offering side is the sender whatever the ids are,
// matching the false that StartAsSenderOnAccepting gives in that case.
bool StartAsSenderOnOffering(const std::wstring& ownSid, const std::wstring& peerSid,
                             const std::wstring& peerModes) {
    return ownSid > peerSid || !HasMode(peerModes, L"p2pudpv4");
}

// Lowercases the id, unlike the other builders, which write it as given.
std::wstring BuildReadyBody(const std::wstring& shareContentId) {
    return ShareContentFile(
        L"ready", [&](CXmlTextWriter& w) { w.WriteAttributeString(L"id", Lower(shareContentId)); });
}

// Leaves completesize out when nothing has been transferred; an absent size and a zero one read
// the same through ParseSize.
std::wstring BuildReconnectBody(const std::wstring& shareContentId, std::uint64_t completedSize) {
    return ShareContentFile(L"reconnect", [&](CXmlTextWriter& w) {
        w.WriteAttributeString(L"id", shareContentId);
        w.WriteAttributeString(L"operate", L"p2ptorelay");
        w.WriteAttributeString(L"url", L"");
        if (completedSize != 0)
            w.WriteAttributeString(L"completesize", std::to_wstring(completedSize));
    });
}

std::wstring BuildCompleteBody(const std::wstring& shareContentId, const std::wstring& url) {
    return ShareContentFile(L"complete", [&](CXmlTextWriter& w) {
        w.WriteAttributeString(L"id", shareContentId);
        w.WriteAttributeString(L"url", url);
    });
}

// An empty reason is sent as the word cancel, so the attribute always has a value.
std::wstring BuildCancelBody(const std::wstring& shareContentId, const std::wstring& url,
                             const std::wstring& reason) {
    return ShareContentFile(L"cancel", [&](CXmlTextWriter& w) {
        w.WriteAttributeString(L"id", shareContentId);
        w.WriteAttributeString(L"url", url);
        w.WriteAttributeString(L"reason", reason.empty() ? std::wstring(L"cancel") : reason);
    });
}

// The layout matches ReadActionRequest: transmit, file and preview-image are siblings directly
// under action. Moving one of them breaks that reader, which looks only at direct children.
std::wstring BuildHttpRelayInfoBody(const CFileShareInfo& info, const THttpRelayInfo& how) {
    std::wstring out;
    CXmlTextWriter w(&out);
    w.WriteStartElement(L"action");
    w.WriteAttributeString(L"type", L"share-content");
    w.WriteAttributeString(L"method", L"request");
    w.WriteStartElement(L"transmit");
    w.WriteAttributeString(L"type", how.blockMode ? L"block" : L"relay");
    w.WriteAttributeString(L"session-id", info.m_sessionId);
    w.WriteEndElement();
    w.WriteStartElement(L"file");
    w.WriteAttributeString(L"name", info.m_fileName);
    w.WriteAttributeString(L"size", std::to_wstring(info.m_fileSize));
    w.WriteAttributeString(L"url", info.m_downloadUrl);
    w.WriteAttributeString(L"md5", info.m_md5);
    w.WriteAttributeString(L"id", info.m_shareContentId);
    // Only the peer that announced the capitalised word is told that this replaced its race.
    if (!how.blockMode && info.m_convertedToRelay && HasMode(info.m_modes, L"ScV2"))
        w.WriteAttributeString(L"p2ptorelay", L"1");
    w.WriteAttributeString(L"file-type", how.directSendImage ? L"direct-send-image" : L"unknown");
    w.WriteEndElement();
    if (!info.m_previewImage.empty()) {
        w.WriteStartElement(L"preview-image");
        w.WriteString(info.m_previewImage);
        w.WriteEndElement();
    }
    w.WriteEndElement();
    return out;
}

// Carries no method attribute, so ReadActionRequest would leave isRequest false for this body.
std::wstring BuildWapPushBody(const CFileShareInfo& info) {
    std::wstring out;
    CXmlTextWriter w(&out);
    w.WriteStartElement(L"action");
    w.WriteAttributeString(L"type", L"share-content");
    w.WriteStartElement(L"file");
    w.WriteAttributeString(L"name", info.m_fileName);
    w.WriteAttributeString(L"size", std::to_wstring(info.m_fileSize));
    w.WriteAttributeString(L"url", info.m_downloadUrl);
    w.WriteEndElement();
    w.WriteEndElement();
    return out;
}

std::wstring BuildInvitationBody(const CFileShareInfo& info, const std::wstring& modes,
                                 const std::vector<std::wstring>& localAddresses) {
    std::wstring inner;
    for (const auto& a : localAddresses) inner += a + L":9999;";
    std::wstring out;
    CXmlTextWriter w(&out);
    w.WriteStartElement(L"share-content");
    w.WriteAttributeString(L"id", info.m_shareContentId);
    w.WriteStartElement(L"caps");
    w.WriteAttributeString(L"modes", modes);
    w.WriteAttributeString(L"max-size", std::to_wstring(kMaxShareSizeKb));
    w.WriteEndElement();
    w.WriteStartElement(L"client");
    w.WriteAttributeString(L"outer-ip", L"");
    w.WriteAttributeString(L"inner-ip", inner);
    w.WriteAttributeString(L"port", L"0");
    w.WriteEndElement();
    w.WriteStartElement(L"fileinfo");
    w.WriteStartElement(L"transmit");
    w.WriteAttributeString(L"type", L"p2p");
    w.WriteAttributeString(L"session-id", info.m_sessionId);
    w.WriteEndElement();
    w.WriteStartElement(L"file");
    w.WriteAttributeString(L"name", info.m_fileName);
    w.WriteAttributeString(L"size", std::to_wstring(info.m_fileSize));
    w.WriteAttributeString(L"url", L"");
    w.WriteAttributeString(L"md5", info.m_md5);
    w.WriteAttributeString(L"id", info.m_shareContentId);
    // Written only for a direct-send image; ReadInvitation treats a missing file-type as an
    // ordinary file.
    if (info.m_directSendImage == 1) w.WriteAttributeString(L"file-type", L"direct-send-image");
    w.WriteEndElement();
    if (!info.m_previewImage.empty()) {
        w.WriteStartElement(L"preview-image");
        w.WriteString(info.m_previewImage);
        w.WriteEndElement();
    }
    w.WriteEndElement();
    w.WriteEndElement();
    return out;
}

std::wstring BuildInvitationAnswerBody(const std::wstring& shareContentId,
                                       const std::wstring& modes) {
    std::wstring out;
    CXmlTextWriter w(&out);
    w.WriteStartElement(L"share-content");
    w.WriteAttributeString(L"id", shareContentId);
    w.WriteStartElement(L"caps");
    w.WriteAttributeString(L"modes", modes);
    w.WriteAttributeString(L"max-size", std::to_wstring(kMaxShareSizeKb));
    w.WriteStartElement(L"client");
    w.WriteAttributeString(L"outer-ip", L"");
    w.WriteAttributeString(L"inner-ip", L"");
    w.WriteAttributeString(L"port", L"0");
    w.WriteEndElement();
    w.WriteEndElement();
    w.WriteEndElement();
    return out;
}

// candidates may be null, and then the client element is still written, with a fixed prefer-types
// and the other attributes empty. ReadCandidates turns those into an empty address list and zero
// ports.
std::wstring BuildAcceptBody(const std::wstring& shareContentId, const std::wstring& url,
                             std::uint64_t completedSize, const CP2PTransportArgs* candidates) {
    std::wstring out;
    CXmlTextWriter w(&out);
    w.WriteStartElement(L"share-content");
    w.WriteAttributeString(L"action", L"accept");
    w.WriteStartElement(L"file");
    w.WriteAttributeString(L"id", shareContentId);
    if (!url.empty()) w.WriteAttributeString(L"url", url);
    if (completedSize != 0) w.WriteAttributeString(L"completesize", std::to_wstring(completedSize));
    w.WriteEndElement();
    w.WriteStartElement(L"client");
    if (candidates) {
        WriteCandidates(w, *candidates);
    } else {
        w.WriteAttributeString(L"prefer-types", L"200001");
        for (const wchar_t* name : {L"inner-ip", L"outer-ip", L"net-type", L"udp-inner-port",
                                    L"udp-outer-port", L"tcp-port"})
            w.WriteAttributeString(name, L"");
    }
    w.WriteEndElement();
    w.WriteEndElement();
    return out;
}

std::wstring BuildCandidateAnswer(const CP2PTransportArgs& own) {
    std::wstring out;
    CXmlTextWriter w(&out);
    w.WriteStartElement(L"share-content");
    w.WriteStartElement(L"client");
    WriteCandidates(w, own);
    w.WriteEndElement();
    w.WriteEndElement();
    return out;
}

std::wstring BuildFixedAnswer() {
    std::wstring out;
    CXmlTextWriter w(&out);
    w.WriteStartElement(L"share-content");
    w.WriteStartElement(L"client");
    w.WriteAttributeString(L"prefer-types", L"200001");
    w.WriteAttributeString(L"inner-ip", L"00000000;");
    w.WriteAttributeString(L"outer-ip", L"");
    w.WriteAttributeString(L"net-type", L"7");
    w.WriteAttributeString(L"udp-inner-port", L"0");
    w.WriteAttributeString(L"udp-outer-port", L"0");
    w.WriteAttributeString(L"tcp-port", L"0");
    w.WriteEndElement();
    w.WriteEndElement();
    return out;
}

// Unlike BuildAcceptBody this has no client element, and url is written even when empty.
std::wstring BuildAutoAcceptBody(const std::wstring& url, const std::wstring& shareContentId,
                                 std::uint64_t completedSize) {
    return ShareContentFile(L"accept", [&](CXmlTextWriter& w) {
        w.WriteAttributeString(L"url", url);
        w.WriteAttributeString(L"id", shareContentId);
        if (completedSize != 0)
            w.WriteAttributeString(L"completesize", std::to_wstring(completedSize));
    });
}

// Overwrites the peer fields even when client is null or an attribute is missing, so struct
// defaults such as 0x330000 become 0. The own fields are left alone. prefer-types is the one
// number read as hex, because Hex6 wrote it.
void ReadCandidates(const CXmlElement* client, CP2PTransportArgs& a, bool withPunch) {
    auto num = [&](const wchar_t* name, int base = 10) {
        return ParseU32(Attr(client, name), base);
    };
    a.m_peerPreferTypes = num(L"prefer-types", 16);
    a.m_peerInnerAddresses = ReadAddressList(Attr(client, L"inner-ip"));
    a.m_peerOuterAddress = Attr(client, L"outer-ip");
    a.m_peerNetType = num(L"net-type");
    a.m_peerUdpInnerPort = static_cast<std::uint16_t>(num(L"udp-inner-port"));
    a.m_peerUdpOuterPort = static_cast<std::uint16_t>(num(L"udp-outer-port"));
    a.m_peerTcpPort = static_cast<std::uint16_t>(num(L"tcp-port"));
    // When false, both punch fields keep their earlier values. When true, a missing attribute
    // stores 0, which differs from the default method 0xFFFFFFFF.
    if (withPunch) {
        a.m_peerUdpPunchMethod = num(L"udp-punch-method");
        a.m_udpPunchId = num(L"udp-punch-id");
    }
}

// Returns empty text for a null element, a missing attribute and an empty one alike. Code that
// must tell them apart has to call Attribute itself, as ReadActionRequest does for file-type.
std::wstring Attr(const CXmlElement* e, const wchar_t* name) {
    const wchar_t* v = e ? e->Attribute(name) : nullptr;
    return v ? std::wstring(v) : std::wstring();
}

// Passes null through, so calls can be chained without checks between them.
const CXmlElement* Child(const CXmlElement* e, const wchar_t* name) {
    auto* n = e ? e->FirstChild(name) : nullptr;
    return n ? n->ToElement() : nullptr;
}

// Accepts plain decimal digits only: the first character test excludes the spaces and signs that
// wcstoull allows, and the end test rejects a tail such as in 12kb. Failure gives 0.
std::uint64_t ParseSize(const std::wstring& text) {
    if (text.empty() || text[0] < L'0' || text[0] > L'9') return 0;
    wchar_t* end = nullptr;
    errno = 0;
    const unsigned long long v = std::wcstoull(text.c_str(), &end, 10);
    if (errno == ERANGE || *end != 0) return 0;
    return v;
}

// Without a fileinfo element only id and modes are filled, so hasFileInfo must be checked before
// the file fields are used.
TInvitation ReadInvitation(const CXmlElement& root) {
    TInvitation out;
    out.id = Attr(&root, L"id");
    out.modes = Attr(Child(&root, L"caps"), L"modes");
    if (const auto* fileinfo = Child(&root, L"fileinfo")) {
        out.hasFileInfo = true;
        out.sessionId = Attr(Child(fileinfo, L"transmit"), L"session-id");
        const auto* file = Child(fileinfo, L"file");
        out.name = Attr(file, L"name");
        out.md5 = Attr(file, L"md5");
        out.size = ParseSize(Attr(file, L"size"));
        out.directSendImage = Attr(file, L"file-type") == L"direct-send-image";
        if (const auto* p = Child(fileinfo, L"preview-image")) {
            std::wstring text;
            // The text is read into a local first, so a failed read leaves preview at its default.
            if (p->GetElementText(text)) out.preview = text;
        }
    }
    return out;
}

// Fills the fields even when the body isn't a share-content request, so the caller must test
// isRequest. The transmit type is lowercased to make later comparisons independent of the sender's
// case.
TActionRequest ReadActionRequest(const CXmlElement& root) {
    TActionRequest out;
    out.isRequest =
        Attr(&root, L"type") == L"share-content" && Attr(&root, L"method") == L"request";
    const auto* transmit = Child(&root, L"transmit");
    out.transmitType = Lower(Attr(transmit, L"type"));
    out.sessionId = Attr(transmit, L"session-id");
    const auto* file = Child(&root, L"file");
    out.id = Attr(file, L"id");
    out.name = Attr(file, L"name");
    out.size = ParseSize(Attr(file, L"size"));
    out.md5 = Attr(file, L"md5");
    out.url = Attr(file, L"url");
    // Assigned only when the attribute exists, so the struct's own default survives its absence.
    if (file && file->Attribute(L"file-type")) out.fileType = Attr(file, L"file-type");
    if (const auto* p = Child(&root, L"preview-image")) {
        std::wstring text;
        if (p->GetElementText(text)) out.preview = text;
    }
    return out;
}

// Strips braces and lowercases, so BuildReadyBody's lowercasing leaves these ids unchanged and
// they compare equal to the ones sent in other bodies.
std::wstring NewShareContentId() {
    std::wstring id = qzsys::uuid::generate_uuid();
    std::wstring out;
    for (wchar_t c : id)
        if (c != L'{' && c != L'}') out += qzsys::txtutil::wcs_to_lower(c);
    return out;
}

}  // namespace qzbiz::sharemsg
