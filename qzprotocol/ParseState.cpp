#include "qzprotocol/ParseState.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <optional>
#include <type_traits>
#include <vector>

#include "qzprotocol/PelqAuthorizationHeader.h"
#include "qzprotocol/PelqContentTypeHeader.h"
#include "qzprotocol/PelqDateHeader.h"
#include "qzprotocol/PelqEndPointsHeader.h"
#include "qzprotocol/PelqEventHeader.h"
#include "qzprotocol/PelqExpiresHeader.h"
#include "qzprotocol/PelqFromHeader.h"
#include "qzprotocol/PelqMessageIDHeader.h"
#include "qzprotocol/PelqParser.h"
#include "qzprotocol/PelqReferToHeader.h"
#include "qzprotocol/PelqReferredByHeader.h"
#include "qzprotocol/PelqRequireHeader.h"
#include "qzprotocol/PelqRosterManagerHeader.h"
#include "qzprotocol/PelqSourceHeader.h"
#include "qzprotocol/PelqSupportedHeader.h"
#include "qzprotocol/PelqToHeader.h"
#include "qzprotocol/PelqUnsupportedHeader.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"

namespace qzprotocol::pelq {

using namespace qzsys::txtutil;

namespace {

// How much of a body that failed to parse goes into the log: enough to see what arrived, while
// a large body (a contact list, a sign-in reply) never lands in the log whole.
constexpr std::size_t kLoggedBodyChars = 512;

// A body that should be XML and is not is logged, not fatal: the message still goes up.
void ReportXmlError(const qzsys::xml::CXmlException& error, const std::wstring& body) {
    std::wstring detail = body.substr(0, wcs_cut_length(body, kLoggedBodyChars));
    if (detail.size() < body.size()) detail += L"... (" + val_to_wcs(body.size()) + L" characters)";
    qzsys::ClientLogger::BizError(L"xml解析失败", error.ToErrorMessage(), std::move(detail));
}

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kBlockEnd = "\r\n\r\n";

// The start line and the header block are read as bytes: every character the parser looks for
// (CR, LF, blank, tab, ":", the header and method letters) is ASCII, and no byte of a multi-byte
// UTF-8 sequence is. Once the text is known to be UTF-8, only the pieces a message keeps are
// turned into wide text; pieces are trimmed as bytes with the rule every stored text follows.

bool DecodeUtf8(std::string_view bytes, std::wstring& text) {
    try {
        text = convert_utf8_to_wcs(bytes);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Text already checked to be UTF-8, so decoding cannot fail; text found to be ASCII as a whole
// is widened without looking at it again, as header values are.
std::wstring Wide(std::string_view utf8, bool ascii) {
    return TPelqWireValue{utf8, ascii}.Decoded();
}

// Whether the bytes are UTF-8, with `ascii` telling whether they are ASCII: the common case,
// found by the cheaper test.
bool IsUtf8(std::string_view bytes, bool& ascii) {
    ascii = is_ascii(bytes);
    return ascii || is_valid_utf8(bytes);
}

bool HoldsLineBreak(std::string_view bytes) {
    return std::memchr(bytes.data(), '\r', bytes.size()) != nullptr ||
           std::memchr(bytes.data(), '\n', bytes.size()) != nullptr;
}

// Classes that can be built from the received bytes skip the wide copy of the value; the rest
// (the challenge forms, the endpoint list: rare) are built from the decoded text.
template <class T>
CPelqMessage::HeaderPtr Make(TPelqWireValue value) {
    if constexpr (std::is_constructible_v<T, TPelqWireValue>) {
        return std::make_shared<T>(value);
    } else {
        return std::make_shared<T>(value.Decoded());
    }
}

// The headers the body state reads; the header state notes them as it builds them.
enum class EFraming { None, Length, CSeq, ContentType };

// The names a received message keeps; every other line is accepted and dropped.
struct THeaderKind {
    std::wstring_view name;
    CPelqMessage::HeaderPtr (*make)(TPelqWireValue value);
    EFraming framing = EFraming::None;
};
namespace name = pelq_header_name;
constexpr THeaderKind kHeaderKinds[] = {
    {name::Authorization, Make<CPelqAuthorizationHeader>},
    {name::ContentType, Make<CPelqContentTypeHeader>, EFraming::ContentType},
    {name::Date, Make<CPelqDateHeader>},
    {name::EndPoints, Make<CPelqEndPointsHeader>},
    {name::From, Make<CPelqFromHeader>},
    {name::CallID, Make<CPelqCallIdHeader>},
    {name::Supported, Make<CPelqSupportedHeader>},
    {name::ContentLength, Make<CPelqContentLengthHeader>, EFraming::Length},
    {name::Event, Make<CPelqEventHeader>},
    {name::CSeq, Make<CPelqCSeqHeader>, EFraming::CSeq},
    {name::ReferredBy, Make<CPelqReferredByHeader>},
    {name::RosterManager, Make<CPelqRosterManagerHeader>},
    {name::Require, Make<CPelqRequireHeader>},
    {name::ReferTo, Make<CPelqReferToHeader>},
    {name::Source, Make<CPelqSourceHeader>},
    {name::To, Make<CPelqToHeader>},
    {name::Unsupported, Make<CPelqUnsupportedHeader>},
    {name::WWWAuthenticate, Make<CPelqWWWAuthenticateHeader>},
    {name::Expires, Make<CPelqExpiresHeader>},
    {name::MessageID, Make<CPelqMessageIDHeader>},
};

// The kept names by their letters: one letter is one look-up, two letters one look-up more.
struct THeaderKindIndex {
    const THeaderKind* byLetter[26] = {};
    const THeaderKind* byTwoLetters[26][26] = {};
};
constexpr THeaderKindIndex MakeHeaderKindIndex() {
    THeaderKindIndex index;
    for (const THeaderKind& kind : kHeaderKinds) {
        const std::size_t first = static_cast<std::size_t>(kind.name[0] - L'A');
        if (kind.name.size() == 1) {
            index.byLetter[first] = &kind;
        } else {
            index.byTwoLetters[first][static_cast<std::size_t>(kind.name[1] - L'A')] = &kind;
        }
    }
    return index;
}
constexpr THeaderKindIndex kHeaderKindIndex = MakeHeaderKindIndex();

// The kind a header name stands for, compared upper-cased (which folds ASCII letters only), or
// null for a name whose lines are dropped. Every kept name has one or two letters, so a name of
// other bytes, or of more, matches none.
const THeaderKind* FindHeaderKind(std::string_view name) {
    if (name.empty() || name.size() > 2) return nullptr;
    // The letter's place in the alphabet, or npos for any other byte.
    const auto letter = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 'a' && byte <= 'z') return static_cast<std::size_t>(byte - 'a');
        if (byte >= 'A' && byte <= 'Z') return static_cast<std::size_t>(byte - 'A');
        return std::string_view::npos;
    };
    const std::size_t first = letter(name[0]);
    if (first == std::string_view::npos) return nullptr;
    if (name.size() == 1) return kHeaderKindIndex.byLetter[first];
    const std::size_t second = letter(name[1]);
    if (second == std::string_view::npos) return nullptr;
    return kHeaderKindIndex.byTwoLetters[first][second];
}

}  // namespace

bool CParseStartLine::TryToParse() {
    CPelqStreamBuffer& stream = Owner().Stream();
    const std::string_view input = stream.View();
    const std::size_t end = input.find(kLineEnd, m_scanFrom);
    if (end == std::string_view::npos) {
        if (input.size() > CPelqParser::kMaxMessageBytes) Owner().RaiseParseError();
        // The last byte may be the CR of a CR LF still on its way.
        m_scanFrom = input.empty() ? 0 : input.size() - 1;
        return false;
    }
    m_scanFrom = 0;
    // Consuming leaves the bytes in place until the parser compacts its buffer after the call.
    const std::string_view line = input.substr(0, end);
    if (HoldsLineBreak(line) || !IsUtf8(line, m_ascii)) {
        Owner().RaiseParseError();
        return false;
    }
    stream.Consume(end + kLineEnd.size());
    const bool parsed = IsRequest(line) ? TryToParseRequestLine(line) : TryToParseStatusLine(line);
    if (!parsed) {
        Owner().RaiseParseError();
        return false;
    }
    Owner().CountMessageBytes(end + kLineEnd.size());
    return true;
}

bool CParseStartLine::IsRequest(std::string_view line) const {
    const auto position = [](std::size_t found) {
        return found == std::string_view::npos ? -1 : static_cast<long long>(found);
    };
    // Byte offsets keep the order of character offsets, which is all that is compared.
    const std::optional<std::string>& tag = Owner().ProtocolTagUtf8();
    const std::size_t tagAt = tag ? line.find(*tag) : std::string_view::npos;
    return position(tagAt) > position(line.find(' '));
}

bool CParseStartLine::TryToParseRequestLine(std::string_view line) {
    std::string_view pieces[4];
    if (PelqSplitAtBlanks(line, pieces) != 3) return false;
    const std::string_view method = PelqTrimmed(pieces[0]);
    if (!CPelqParser::IsMethod(method)) return false;
    Owner().StartMessage(
        std::make_shared<CPelqRequest>(Wide(method, m_ascii), Wide(pieces[1], m_ascii)), 0);
    return true;
}

bool CParseStartLine::TryToParseStatusLine(std::string_view line) {
    std::string_view pieces[3];
    if (PelqSplitAtBlanks(line, pieces) < 3) return false;
    int code = 0;
    // A code a response cannot hold (it keeps 100 to 700) would be stored as 0 and read as
    // provisional.
    if (!try_parse_wcs_to_int(Wide(pieces[1], m_ascii), code) || code < 100 || code > 700)
        return false;
    // The reason is everything after the second blank, blanks inside it included.
    const std::size_t second = line.find(' ', line.find(' ') + 1);
    Owner().StartMessage(
        std::make_shared<CPelqResponse>(code, Wide(line.substr(second + 1), m_ascii)), 0);
    return true;
}

bool CParseHeaders::TryToParse() {
    CPelqStreamBuffer& stream = Owner().Stream();
    const std::string_view input = stream.View();
    // A CR LF straight after the start line is an empty header block, not the start of one that
    // would run on into the next message.
    if (input.substr(0, kLineEnd.size()) == kLineEnd) {
        Owner().RaiseParseError();
        return false;
    }
    const std::size_t end = FindBlockEnd(input);
    if (end == std::string_view::npos) {
        if (Owner().MessageBytes() + input.size() > CPelqParser::kMaxMessageBytes) {
            Owner().RaiseParseError();
        }
        return false;
    }
    const std::size_t lineEnds = m_lineFeeds;
    const bool strayLineFeed = m_strayLineFeed;
    m_scanFrom = 0;
    m_lineFeeds = 0;
    m_strayLineFeed = false;
    const std::size_t consumed = end + kBlockEnd.size();
    const std::string_view block = input.substr(0, end);
    // Only CR LF ends a line: an LF alone fails the block, as a CR alone does below.
    if (Owner().MessageBytes() + consumed > CPelqParser::kMaxMessageBytes || strayLineFeed ||
        !IsUtf8(block, m_ascii)) {
        Owner().RaiseParseError();
        return false;
    }
    stream.Consume(consumed);
    Owner().CountMessageBytes(consumed);
    Owner().Message()->ReserveHeaders(lineEnds + 1);
    if (!TryToParseHeaders(block)) {
        Owner().RaiseParseError();
        return false;
    }
    return true;
}

std::size_t CParseHeaders::FindBlockEnd(std::string_view input) {
    // The block ends at the first LF that has CR before it and CR LF after it; every LF before
    // that one is counted, and noted when no CR stands before it.
    const char* const begin = input.data();
    const char* const last = begin + input.size();
    for (const char* at = begin + m_scanFrom;
         at != last && (at = static_cast<const char*>(std::memchr(at, '\n', last - at))); ++at) {
        if (last - at < 3) {
            // The two bytes after it are still on their way: the next call looks at it again.
            m_scanFrom = static_cast<std::size_t>(at - begin);
            return std::string_view::npos;
        }
        const bool afterReturn = at != begin && at[-1] == '\r';
        if (afterReturn && at[1] == '\r' && at[2] == '\n') {
            return static_cast<std::size_t>(at - 1 - begin);
        }
        if (!afterReturn) m_strayLineFeed = true;
        ++m_lineFeeds;
    }
    m_scanFrom = input.size();
    return std::string_view::npos;
}

bool CParseHeaders::TryToParseHeaders(std::string_view block) {
    // Every LF follows a CR (checked as the block end was found), and every CR is checked here
    // to be followed by an LF, so the lines end exactly at the CR LF pairs.
    std::size_t begin = 0;
    while (begin < block.size()) {
        std::size_t end = block.find('\r', begin);
        if (end == std::string_view::npos) {
            end = block.size();
        } else if (end + 1 == block.size() || block[end + 1] != '\n') {
            return false;
        }
        if (end > begin && !TryToParseHeader(block.substr(begin, end - begin))) return false;
        begin = end + 2;
    }
    return true;
}

bool CParseHeaders::TryToParseHeader(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    // Most lines name a header the parser keeps; only those values are decoded.
    const THeaderKind* kind = FindHeaderKind(PelqTrimmed(line.substr(0, colon)));
    if (!kind) return true;
    CPelqMessage::HeaderPtr header = kind->make({PelqTrimmed(line.substr(colon + 1)), m_ascii});
    CPelqParser::TBodyFrame& frame = Owner().BodyFrame();
    if (kind->framing == EFraming::Length) {
        // The body's length frames the next message: a second count, or one that is no count,
        // leaves no safe place to resume reading.
        const int length = static_cast<const CPelqContentLengthHeader&>(*header).Length();
        if (frame.lengthSeen || length < 0 ||
            Owner().MessageBytes() + static_cast<std::size_t>(length) >
                CPelqParser::kMaxMessageBytes) {
            return false;
        }
        frame.lengthSeen = true;
        frame.length = static_cast<std::size_t>(length);
    } else if (kind->framing == EFraming::CSeq) {
        if (!frame.cseq) frame.cseq = static_cast<const CPelqCSeqHeader*>(header.get());
    } else if (kind->framing == EFraming::ContentType) {
        if (!frame.contentType) {
            frame.contentType = static_cast<const CPelqContentTypeHeader*>(header.get());
        }
    }
    Owner().Message()->AddHeader(std::move(header));
    return true;
}

bool CParseBody::TryToParse() {
    CPelqMessage& message = *Owner().Message();
    const std::size_t length = Owner().BodyFrame().length;
    if (length > 0) {
        CPelqStreamBuffer& stream = Owner().Stream();
        if (stream.Size() < length) return false;
        std::wstring body;
        if (!DecodeUtf8(stream.View().substr(0, length), body)) {
            Owner().RaiseParseError();
            return false;
        }
        stream.Consume(length);
        message.SetBody(std::move(body));
        TryToParseXmlBody();
    }
    RaiseMessageReceivedEvent();
    return true;
}

void CParseBody::TryToParseXmlBody() {
    CPelqMessage& message = *Owner().Message();
    const CPelqParser::TBodyFrame& frame = Owner().BodyFrame();
    if (message.GetBody().empty() || !frame.cseq) return;
    // An invitation carries XML only when it says so; everything else is XML unless its
    // content type says otherwise.
    // The content type's class keeps Value as stored, so the stored text is read in place; the
    // words are views, so that their lengths are not counted for every body.
    constexpr std::wstring_view kXml = L"xml";
    constexpr std::wstring_view kInvite = pelq_method_name::Invite;
    const bool saysXml =
        frame.contentType && frame.contentType->StoredValue().find(kXml) != std::wstring::npos;
    const bool parse = frame.cseq->Method() == kInvite ? saysXml : !frame.contentType || saysXml;
    if (!parse) return;
    auto document = std::make_shared<qzsys::xml::CXmlDocument>();
    try {
        document->LoadXml(message.GetBody());
        message.SetXmlBody(std::move(document));
    } catch (const qzsys::xml::CXmlException& error) {
        ReportXmlError(error, message.GetBody());
    }
}

void CParseBody::RaiseMessageReceivedEvent() { Owner().DeliverMessage(); }

}  // namespace qzprotocol::pelq
