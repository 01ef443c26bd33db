/*
 * Turns transfer records into control units for the peer and turns received units back into
 * records. A writer first fills the 16-byte header through SetHead, then builds a small XML tree
 * and hands it to SetPayload, which also sets the final length, so the head must come first.
 * Received bytes pass through FrameUnit, which cuts one unit off the stream; the parser for its
 * command then reads the XML. Paths use slashes in memory and backslashes in the XML. Long folder
 * and small-file lists are divided by measuring each element before it is added, so a document is
 * not cut in the middle.
 */
#include "qzftlib/FileSessionHelper.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "qzftlib/XmlUtil.h"
#include "qzsys/TxtUtil.h"

namespace qzftlib {

using qzsys::xml::CXmlElement;

namespace {

// Writes the header fields only and leaves the payload bytes as they were. A writer with a body
// passes a length of 0 or a provisional one, because SetPayload replaces it afterwards.
void SetHead(TPoolData& unit, std::uint8_t kind, std::uint8_t tunnel, std::uint32_t extend,
             std::int64_t command, std::uint16_t length) {
    unit.kind = kind;
    unit.tunnel = tunnel;
    unit.extend = extend;
    unit.command = command;
    unit.length = length;
}

// Copies the document's UTF-8 text into the payload; a document too long for
// one unit is cut, which the splitting writers never let happen.
void SetPayload(TPoolData& unit, const CXmlElement& root) {
    // The limit and the length field count UTF-8 bytes, not characters, so the text is converted
    // before it is measured.
    const std::string text = qzsys::txtutil::convert_wcs_to_utf8(root.ToString());
    const std::size_t n = std::min(text.size(), kMaxPayload);
    std::memcpy(unit.payload, text.data(), n);
    // The closing zero separates the text from bytes left by an earlier use of the buffer. It is
    // not counted in length and so is not sent; a text of exactly 31000 bytes has no room for it
    // and is bounded by length alone.
    if (n < kMaxPayload) unit.payload[n] = 0;
    unit.length = static_cast<std::uint16_t>(n);
}

// The command field is present in units of every kind, so a command number means a tunnel request
// only together with the tunnel control kind.
bool IsControl(const TPoolData& unit, std::int64_t command) {
    return unit.kind == kKindTunnelControl && unit.command == command;
}

// Works on its own copy, so the caller's path keeps its slashes: "a/b.txt" goes out as "a\b.txt",
// and FromWire reverses this on receipt.
std::wstring ToWire(std::wstring path) {
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

std::wstring FromWire(std::wstring path) {
    std::replace(path.begin(), path.end(), L'\\', L'/');
    return path;
}

// Returned as an owning pointer because MakeFolderInfo measures the element before deciding
// whether to link it; one that does not fit is freed and built again for the next unit.
std::unique_ptr<CXmlElement> FileElement(const TFolderFileInfo& file) {
    auto f = std::make_unique<CXmlElement>(L"f");
    f->SetAttribute(L"p", ToWire(file.path));
    f->SetAttribute(L"s", std::to_wstring(file.size));
    return f;
}

// The number n is what the receiver sends back in its response to name this entry, so a repeated
// list must carry the same n as the first one.
std::unique_ptr<CXmlElement> SmallElement(std::int32_t n, const std::wstring& path,
                                          std::int64_t size) {
    auto s = std::make_unique<CXmlElement>(L"small");
    s->SetAttribute(L"n", std::to_wstring(n));
    s->SetAttribute(L"inner-file-path", ToWire(path));
    s->SetAttribute(L"size", std::to_wstring(size));
    return s;
}

// Character and UTF-8 sizes that decide where lists are split.
constexpr std::size_t kFolderSplitChars = 15493;
// Both split limits count characters and work beside the byte limit kMaxPayload. Plain ASCII
// reaches the character limit first, while text made mostly of three-byte characters reaches 31000
// bytes first.
constexpr std::size_t kSmallSplitChars = 15501;

}  // namespace

// Writes to unit and consumed only when the result is kComplete. On kNeedMore the caller keeps its
// bytes and calls again from the same front once more have arrived.
FrameResult FrameUnit(const std::uint8_t* data, std::size_t size, TPoolData& unit,
                      std::size_t& consumed) {
    if (size < kHeaderSize) return FrameResult::kNeedMore;
    std::uint16_t length = 0;
    // The length field lies at offset 14, after 1 + 1 + 4 + 8 bytes of other fields. It is copied
    // out because data may have no alignment.
    std::memcpy(&length, data + 14, sizeof length);
    // Checked before waiting for the payload, since a larger length would overrun the unit's
    // buffer in the copy below.
    if (length > kMaxPayload) return FrameResult::kBadLength;
    // With a length of 100, for example, the unit is complete at 116 bytes; 60 bytes in hand give
    // kNeedMore.
    if (size < kHeaderSize + length) return FrameResult::kNeedMore;
    // One copy fills both header and payload because TPoolData is packed and has the wire layout.
    std::memcpy(&unit, data, kHeaderSize + length);
    // Clears what an earlier, longer unit may have left in a reused buffer. For a length of 31000
    // the count is zero and nothing is written.
    std::memset(unit.payload + length, 0, kMaxPayload - length);
    consumed = kHeaderSize + length;
    return FrameResult::kComplete;
}

// All fields are zero, which makes the command kCmdKeepAlive. The kind is then the same as for
// file data, so a reader needs the command and length to tell them apart.
void CFileSessionHelper::MakeEmptyHead(TPoolData& unit) { SetHead(unit, 0x00, 0, 0, 0, 0); }
void CFileSessionHelper::MakeConnCheckHead(TPoolData& unit) {
    // The extend value 1 is what ParseConfirm reports as bodyFlag.
    SetHead(unit, kKindConnControl, 0, 1, kCmdConnCheck, 0);
}
void CFileSessionHelper::MakeConnConfirmHead(TPoolData& unit) {
    SetHead(unit, kKindConnControl, 0, 0, kCmdConnConfirm, 0);
}
void CFileSessionHelper::MakeFileInfoHead(TPoolData& unit, std::uint32_t extend,
                                          std::uint16_t length) {
    SetHead(unit, kKindTunnelControl, 0, extend, kCmdStartTransfer, length);
}
void CFileSessionHelper::MakeIndexHead(TPoolData& unit, std::uint8_t tunnel, std::uint32_t extend) {
    SetHead(unit, kKindTunnelControl, tunnel, extend, kCmdIndex, 0);
}
void CFileSessionHelper::MakeAskIndexHead(TPoolData& unit, std::uint8_t tunnel,
                                          std::uint32_t extend) {
    SetHead(unit, kKindTunnelControl, tunnel, extend, kCmdAskIndex, 0);
}
void CFileSessionHelper::MakeAskFolderHead(TPoolData& unit) {
    SetHead(unit, kKindTunnelControl, 0, 0, kCmdAskFolderInfo, 0);
}
void CFileSessionHelper::MakeFolderInfoHead(TPoolData& unit, std::uint8_t tunnel,
                                            std::uint32_t extend) {
    SetHead(unit, kKindTunnelControl, tunnel, extend, kCmdFolderInfo, 0);
}
void CFileSessionHelper::MakeTunnelCloseHeadRequest(TPoolData& unit, std::uint16_t length) {
    SetHead(unit, kKindTunnelControl, 0, 0, kCmdTunnelCloseRequest, length);
}
void CFileSessionHelper::MakeTunnelCloseHeadResponse(TPoolData& unit, std::uint16_t length) {
    SetHead(unit, kKindTunnelControl, 0, 0, kCmdTunnelCloseResponse, length);
}
void CFileSessionHelper::MakeSmallFileHeadRequest(TPoolData& unit, std::uint8_t tunnel,
                                                  std::uint32_t extend) {
    SetHead(unit, kKindTunnelControl, tunnel, extend, kCmdSmallFileList, 0);
}
void CFileSessionHelper::MakeSmallFileHeadRepsonse(TPoolData& unit, std::uint8_t tunnel,
                                                   std::uint32_t extend) {
    SetHead(unit, kKindTunnelControl, tunnel, extend, kCmdSmallFileResponse, 0);
}
void CFileSessionHelper::MakeAskSmallFileHeadRequest(TPoolData& unit, std::uint8_t tunnel,
                                                     std::uint32_t extend) {
    SetHead(unit, kKindTunnelControl, tunnel, extend, kCmdAskSmallFileResponse, 0);
}
// The answer is the refused command negated, with no payload: 18 is answered with -18. The sender
// can thus tell which request was turned down.
void CFileSessionHelper::MakeNotSupportHead(TPoolData& unit, std::uint8_t tunnel,
                                            std::int64_t command) {
    // Negating the most negative command would overflow; it is no command of ours either.
    const std::int64_t answer = command == INT64_MIN ? INT64_MIN : -command;
    SetHead(unit, kKindTunnelControl, tunnel, 0, answer, 0);
}

void CFileSessionHelper::MakeConfirm(TPoolData& unit, const std::wstring& auth) {
    MakeConnCheckHead(unit);
    CXmlElement root(L"arg");
    // Children are created with new and handed to the tree by LinkEndChild, so they are not
    // deleted here.
    auto* conn = new CXmlElement(L"conn");
    conn->SetAttribute(L"auth", auth);
    root.LinkEndChild(conn);
    // Compression has to follow conn, because ParseConfirm searches for it among the elements
    // after conn.
    auto* compression = new CXmlElement(L"Compression");
    compression->LinkEndChild(new CXmlElement(L"LZ-77"));
    root.LinkEndChild(compression);
    SetPayload(unit, root);
}

void CFileSessionHelper::MakeConnConfirm(TPoolData& unit, const TCompressType& type,
                                         bool withBody) {
    MakeConnConfirmHead(unit);
    // Without a body the unit is a bare header of length 0, which ParseConnConfirm reads as no
    // compression.
    if (!withBody) return;
    CXmlElement root(L"arg");
    auto* compression = new CXmlElement(L"Compression");
    // The Compression element is written in either case; only the LZ-77 child inside it says that
    // the method was accepted.
    if (type.lz77) compression->LinkEndChild(new CXmlElement(L"LZ-77"));
    root.LinkEndChild(compression);
    SetPayload(unit, root);
}

void CFileSessionHelper::MakeStartTransfer(TPoolData& unit, std::uint32_t extend,
                                           const TStartTransferInfo& info) {
    MakeFileInfoHead(unit, extend, 0);
    CXmlElement root(L"args");
    auto* file = new CXmlElement(L"file");
    file->SetAttribute(L"transfer-id", info.transferId);
    file->SetAttribute(L"inner-file-path", ToWire(info.innerFilePath));
    // The tunnel number travels in the XML here, while the header's tunnel field stays 0.
    // to_wstring widens the 8-bit value to int, so 7 is written as the digit "7".
    file->SetAttribute(L"tunnel", std::to_wstring(info.tunnel));
    file->SetAttribute(L"size", std::to_wstring(info.fileSize));
    file->SetAttribute(L"sentSize", std::to_wstring(info.sentSize));
    root.LinkEndChild(file);
    SetPayload(unit, root);
}

void CFileSessionHelper::MakeIndex(TPoolData& unit, std::uint8_t tunnel, std::uint32_t extend,
                                   const std::vector<TIndexStruct>& ranges) {
    MakeIndexHead(unit, tunnel, extend);
    CXmlElement root(L"s");
    // The count covers all ranges, including those not listed below, so it can be larger than the
    // number of "i" elements.
    root.SetAttribute(L"c", std::to_wstring(ranges.size()));
    // "rs" keeps the sum of (end - start) that peers already compute; it is a
    // hint about the size of what is still missing, not an exact byte count.
    std::uint64_t rest = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        // Ten ranges at most are written out, which keeps the document far below one unit however
        // fragmented the partial copy is. With 12 ranges whose last two are 100-199 and 300-349,
        // "c" is 12, ten elements follow and "rs" is 99 + 49 = 148.
        if (i < 10) {
            auto* e = new CXmlElement(L"i");
            e->SetAttribute(L"s", std::to_wstring(ranges[i].start));
            e->SetAttribute(L"e", std::to_wstring(ranges[i].end));
            root.LinkEndChild(e);
        } else {
            rest += ranges[i].end - ranges[i].start;
        }
    }
    root.SetAttribute(L"rs", std::to_wstring(rest));
    SetPayload(unit, root);
}

void CFileSessionHelper::MakeAskFolderInfo(TPoolData& unit, const std::wstring& transferId,
                                           std::uint8_t tunnel) {
    MakeAskFolderHead(unit);
    CXmlElement root(L"args");
    auto* folder = new CXmlElement(L"folder");
    folder->SetAttribute(L"transfer-id", transferId);
    folder->SetAttribute(L"tunnel", std::to_wstring(tunnel));
    root.LinkEndChild(folder);
    SetPayload(unit, root);
}

// Each unit carries the total and its own inclusive span of indexes, so the receiver can place the
// part. If each element takes 100 ASCII characters, 64 + 154 * 100 = 15464 still fits and one more
// does not, so 300 files go out as 0-153 and 154-299.
void CFileSessionHelper::MakeFolderInfo(const UnitSink& sink, std::uint8_t tunnel,
                                        std::uint32_t extend, std::vector<TFolderFileInfo>& files) {
    const std::size_t total = files.size();
    // Generous room for the root element and its three numbers.
    const std::size_t rootChars = 64;
    std::size_t begin = 0;
    // The body runs before the end test, so an empty folder still produces one unit, with total,
    // begin and end all 0.
    while (true) {
        std::size_t chars = rootChars, bytes = rootChars, end = begin;
        std::vector<std::unique_ptr<CXmlElement>> children;
        while (end < total) {
            auto f = FileElement(files[end]);
            const std::wstring text = f->ToString();
            const std::size_t c = text.size();
            const std::size_t b =
                static_cast<std::size_t>(qzsys::txtutil::size_of_utf8_converted_from_wcs(text));
            // The first element is accepted whatever its size. Otherwise an entry above the limit
            // would leave end equal to begin and the outer loop would never finish.
            if (!children.empty() && (chars + c >= kFolderSplitChars || bytes + b > kMaxPayload))
                break;
            chars += c;
            bytes += b;
            children.push_back(std::move(f));
            ++end;
        }
        CXmlElement root(L"folder");
        root.SetAttribute(L"total", std::to_wstring(total));
        root.SetAttribute(L"begin", std::to_wstring(begin));
        // The index is inclusive, so 1 is taken off. Only an empty list has end at 0, where the
        // unsigned subtraction would wrap.
        root.SetAttribute(L"end", std::to_wstring(end == 0 ? 0 : end - 1));
        for (auto& child : children) root.LinkEndChild(child.release());
        // The unit is over 31000 bytes, so it lives on the heap rather than on the stack.
        auto unit = std::make_unique<TPoolData>();
        MakeFolderInfoHead(*unit, tunnel, extend);
        SetPayload(*unit, root);
        // The unit is destroyed at the end of this pass, so the sink must copy what it wants to
        // keep.
        sink(*unit);
        if (end >= total) break;
        begin = end;
    }
    // Cleared only after the last unit has gone to the sink, because the elements are built from
    // this list throughout the loop.
    files.clear();
}

// Files [a, b, c] with an empty group are taken from the back: c gets n 0, b gets 1 and a gets 2.
// The group then holds c, b, a, while the document reads a, b, c. Files that do not fit stay in
// smallFiles for a later call.
bool CFileSessionHelper::MakeSmallFileList(TPoolData& unit, std::uint8_t tunnel,
                                           std::uint32_t extend,
                                           std::vector<TFolderFileInfo>& smallFiles,
                                           CSmallFileGroup& group, std::int64_t sentSize) {
    if (smallFiles.empty()) return false;
    CXmlElement root(L"small-files");
    root.SetAttribute(L"sentSize", std::to_wstring(sentSize));
    // The root is measured with its real sentSize. It is plain ASCII, so its character and byte
    // counts are equal.
    std::size_t chars = root.ToString().size(), bytes = chars;
    bool any = false;
    while (!smallFiles.empty()) {
        // This refers to an element inside the vector and is dead after pop_back, so the group
        // entry must be copied from it first.
        const TFolderFileInfo& file = smallFiles.back();
        // Numbering goes on from the group's current size, so entries added to a group that is not
        // empty do not reuse its numbers from 0.
        const auto n = static_cast<std::int32_t>(group.size());
        auto element = SmallElement(n, file.path, file.size);
        const std::wstring text = element->ToString();
        const std::size_t b =
            static_cast<std::size_t>(qzsys::txtutil::size_of_utf8_converted_from_wcs(text));
        // As with folders, the first entry is always taken, so a call that returns true has
        // removed at least one file.
        if (any && (chars + text.size() >= kSmallSplitChars || bytes + b > kMaxPayload)) break;
        chars += text.size();
        bytes += b;
        // New entries go in front, so a new list reads with falling "n".
        root.LinkFrontChild(element.release());
        group.push_back(TSmallFileInfo{n, file.path, file.size, false});
        smallFiles.pop_back();
        any = true;
    }
    MakeSmallFileHeadRequest(unit, tunnel, extend);
    SetPayload(unit, root);
    return true;
}

// Entries keep their original n and come in group order, so the receiver's answers still match.
// Nothing is split here: the pending entries must fit in one unit. With none pending, the result
// is still true and the list is empty.
bool CFileSessionHelper::MakeSmallFileList(TPoolData& unit, std::uint8_t tunnel,
                                           std::uint32_t extend, const CSmallFileGroup& group,
                                           std::int64_t sentSize) {
    CXmlElement root(L"small-files");
    root.SetAttribute(L"sentSize", std::to_wstring(sentSize));
    for (const auto& entry : group)
        if (!entry.done) root.LinkEndChild(SmallElement(entry.n, entry.path, entry.size).release());
    MakeSmallFileHeadRequest(unit, tunnel, extend);
    SetPayload(unit, root);
    return true;
}

// Names only the entries still missing, by number. An "sf" root without children therefore tells
// the sender that the whole group has arrived.
void CFileSessionHelper::MakeSmallFileResponse(TPoolData& unit, std::uint8_t tunnel,
                                               std::uint32_t extend, const CSmallFileGroup& group) {
    CXmlElement root(L"sf");
    for (const auto& entry : group) {
        if (entry.done) continue;
        auto* s = new CXmlElement(L"s");
        s->SetAttribute(L"n", std::to_wstring(entry.n));
        root.LinkEndChild(s);
    }
    MakeSmallFileHeadRepsonse(unit, tunnel, extend);
    SetPayload(unit, root);
}

// The id sits on the root element itself, unlike in the start and folder requests, where it
// belongs to a child.
void CFileSessionHelper::MakeTunnelCloseRequest(TPoolData& unit, const std::wstring& transferId) {
    MakeTunnelCloseHeadRequest(unit, 0);
    CXmlElement root(L"args");
    root.SetAttribute(L"transfer-id", transferId);
    SetPayload(unit, root);
}

void CFileSessionHelper::MakeTunnelCloseResponse(TPoolData& unit, const std::wstring& transferId) {
    MakeTunnelCloseHeadResponse(unit, 0);
    CXmlElement root(L"args");
    root.SetAttribute(L"transfer-id", transferId);
    SetPayload(unit, root);
}

// ---- parsers ----

namespace {

// The payload text up to its first zero byte, never past `length`.
std::string PayloadText(const TPoolData& unit) {
    // The clamp is repeated here because a unit need not have come through FrameUnit, and a length
    // above 31000 would lead the search past the payload.
    const std::size_t n = std::min<std::size_t>(unit.length, kMaxPayload);
    const auto* p = reinterpret_cast<const char*>(unit.payload);
    const void* zero = std::memchr(p, 0, n);
    return std::string(p, zero ? static_cast<const char*>(zero) - p : n);
}

// Accepts null, so callers can pass the result of a failed search directly. The ToElement test
// rejects a child node of that name that is not an element.
bool HasLz77(const CXmlElement* compression) {
    return compression && compression->FirstChild(L"LZ-77") &&
           compression->FirstChild(L"LZ-77")->ToElement();
}

}  // namespace

// The outputs auth and bodyFlag stay untouched for a unit of another kind or command, so the
// caller should set them beforehand. A default result can mean either a refused unit or a peer
// without LZ-77.
TCompressType CFileSessionHelper::ParseConfirm(const TPoolData& unit, std::wstring& auth,
                                               bool& bodyFlag) {
    TCompressType type;
    if (unit.kind != kKindConnControl || unit.command != kCmdConnCheck) return type;
    // Taken from the header before the XML is read, so it is valid even when the body is
    // malformed.
    bodyFlag = unit.extend == 1;
    CParsedXml doc(PayloadText(unit));
    const CXmlElement* root = doc.Root(L"arg");
    if (!root) return type;
    const CXmlElement* conn = FirstElement(*root, L"conn");
    if (!conn) return type;
    auth = Attr(*conn, L"auth");
    if (HasLz77(NextElement(*conn, L"Compression"))) type.lz77 = 1;
    return type;
}

TCompressType CFileSessionHelper::ParseConnConfirm(const TPoolData& unit) {
    TCompressType type;
    if (unit.kind != kKindConnControl || unit.command != kCmdConnConfirm) return type;
    CParsedXml doc(PayloadText(unit));
    const CXmlElement* root = doc.Root(L"arg");
    if (root && HasLz77(FirstElement(*root, L"Compression"))) type.lz77 = 1;
    return type;
}

std::vector<TStartTransferInfo> CFileSessionHelper::ParseStartTransfer(const TPoolData& unit) {
    std::vector<TStartTransferInfo> result;
    if (!IsControl(unit, kCmdStartTransfer)) return result;
    CParsedXml doc(PayloadText(unit));
    const CXmlElement* root = doc.Root(L"args");
    if (!root) return result;
    // Accepts several file elements and returns one record for each, although MakeStartTransfer
    // writes just one.
    for (auto* f = FirstElement(*root, L"file"); f; f = NextElement(*f, L"file")) {
        TStartTransferInfo info;
        info.transferId = Attr(*f, L"transfer-id");
        info.innerFilePath = FromWire(Attr(*f, L"inner-file-path"));
        info.tunnel = static_cast<std::uint8_t>(ToInt64(Attr(*f, L"tunnel")));
        info.fileSize = ToInt64(Attr(*f, L"size"));
        result.push_back(std::move(info));
    }
    return result;
}

// Does not look at kind or command, so the caller must already have picked the unit by its
// command. The failed flag separates an unreadable body from a valid index that has no ranges.
TRecvIndexResult CFileSessionHelper::ParseIndex(const TPoolData& unit) {
    TRecvIndexResult result;
    CParsedXml doc(PayloadText(unit));
    const CXmlElement* root = doc.Root(L"s");
    if (!root) {
        result.failed = true;
        return result;
    }
    result.remainder = ToInt64(Attr(*root, L"rs"));
    result.ranges = ReadRanges(*root);
    return result;
}

TAskFolderResult CFileSessionHelper::ParseAskFolderInfo(const TPoolData& unit) {
    TAskFolderResult result;
    if (!IsControl(unit, kCmdAskFolderInfo)) return result;
    CParsedXml doc(PayloadText(unit));
    const CXmlElement* root = doc.Root(L"args");
    // A missing root and a missing folder element both end as null here, so one test covers them.
    const CXmlElement* folder = root ? FirstElement(*root, L"folder") : nullptr;
    if (!folder) return result;
    result.found = true;
    result.transferId = Attr(*folder, L"transfer-id");
    result.tunnel = static_cast<std::int32_t>(ToInt64(Attr(*folder, L"tunnel")));
    return result;
}

// Relies on the caller having checked the command. For a folder that has files, end + 1 equals
// total in the last unit; with 300 files, a unit ending at 153 means that more follow.
TFolderInfo CFileSessionHelper::ParseFolderInfo(const TPoolData& unit) {
    TFolderInfo info;
    CParsedXml doc(PayloadText(unit));
    const CXmlElement* root = doc.Root(L"folder");
    if (!root) return info;
    info.total = static_cast<std::int32_t>(ToInt64(Attr(*root, L"total")));
    info.begin = static_cast<std::int32_t>(ToInt64(Attr(*root, L"begin")));
    info.end = static_cast<std::int32_t>(ToInt64(Attr(*root, L"end")));
    for (auto* f = FirstElement(*root, L"f"); f; f = NextElement(*f, L"f"))
        info.files.push_back(TFolderFileInfo{FromWire(Attr(*f, L"p")), ToInt64(Attr(*f, L"s"))});
    return info;
}

// The unit's command must be checked by the caller. A false result can come after group was
// cleared and partly refilled, so group is usable only when this returns true.
bool CFileSessionHelper::ParseSmallFileList(const TPoolData& unit, CSmallFileGroup& group,
                                            std::int64_t& sentSize) {
    CParsedXml doc(PayloadText(unit));
    const CXmlElement* root = doc.Root(L"small-files");
    if (!root) return false;
    const std::wstring sent = Attr(*root, L"sentSize");
    if (sent.empty()) return false;
    sentSize = ToInt64(sent);
    // Done only once the root and sentSize have been accepted, so an unrelated document leaves the
    // previous group alone.
    group.clear();
    for (auto* s = FirstElement(*root, L"small"); s; s = NextElement(*s, L"small")) {
        const std::wstring n = Attr(*s, L"n"), size = Attr(*s, L"size");
        if (n.empty() || size.empty()) return false;
        // Entries keep document order, in which n falls for a new list, so the position in the
        // group is not n and an entry has to be found by its n.
        group.push_back(TSmallFileInfo{static_cast<std::int32_t>(ToInt64(n)),
                                       FromWire(Attr(*s, L"inner-file-path")), ToInt64(size),
                                       false});
    }
    return true;
}

// Only ever turns done off. The sender must have marked the entries it sent as done; those the
// response does not name keep their state, and numbers not in the group are ignored.
bool CFileSessionHelper::ParseSmallFileResponse(const TPoolData& unit, CSmallFileGroup& group) {
    CParsedXml doc(PayloadText(unit));
    const CXmlElement* root = doc.Root(L"sf");
    if (!root) return false;
    // The numbers are collected before the group is touched, so a response with a missing n
    // changes nothing. They stay 64 bits wide, so an oversized number cannot be narrowed into a
    // match with a real entry.
    std::vector<std::int64_t> pending;
    for (auto* s = FirstElement(*root, L"s"); s; s = NextElement(*s, L"s")) {
        const std::wstring n = Attr(*s, L"n");
        if (n.empty()) return false;
        pending.push_back(ToInt64(n));
    }
    // The entries the receiver still lacks stay (or become again) pending.
    for (std::int64_t n : pending)
        for (auto& entry : group)
            if (entry.n == n) entry.done = false;
    return true;
}

// An empty string stands for another command, an unreadable body or a missing id alike, so the
// caller cannot tell these apart.
std::wstring CFileSessionHelper::ParseTunnelCloseRequest(const TPoolData& unit) {
    if (!IsControl(unit, kCmdTunnelCloseRequest)) return {};
    CParsedXml doc(PayloadText(unit));
    const CXmlElement* root = doc.Root(L"args");
    return root ? Attr(*root, L"transfer-id") : std::wstring();
}

std::wstring CFileSessionHelper::ParseTunnelCloseResponse(const TPoolData& unit) {
    // The command test keeps a close request from being taken for its answer, since the two bodies
    // have the same form.
    if (!IsControl(unit, kCmdTunnelCloseResponse)) return {};
    CParsedXml doc(PayloadText(unit));
    const CXmlElement* root = doc.Root(L"args");
    return root ? Attr(*root, L"transfer-id") : std::wstring();
}

}  // namespace qzftlib
