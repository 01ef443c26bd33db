#include "qzprotocol/ParseState.h"

#include <algorithm>
#include <exception>
#include <iterator>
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
    std::wstring detail = body;
    if (detail.size() > kLoggedBodyChars) {
        std::size_t keep = kLoggedBodyChars;
        // Never keep half of a surrogate pair.
        if (detail[keep - 1] >= 0xD800 && detail[keep - 1] <= 0xDBFF) --keep;
        detail.resize(keep);
        detail += L"... (" + val_to_wcs(body.size()) + L" characters)";
    }
    qzsys::ClientLogger::BizError(L"xml解析失败", error.ToErrorMessage(), std::move(detail));
}

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kBlockEnd = "\r\n\r\n";

bool DecodeUtf8(std::string_view bytes, std::wstring& text) {
    try {
        text = convert_utf8_to_wcs(bytes);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool HoldsLineBreak(std::string_view bytes) {
    return bytes.find_first_of(kLineEnd) != std::string_view::npos;
}

// True when every CR and LF of the block belongs to a CR LF pair, the only line end.
bool OnlyPairedLineEnds(std::string_view block) {
    for (std::size_t at = block.find_first_of(kLineEnd); at != std::string_view::npos;
         at = block.find_first_of(kLineEnd, at + 2)) {
        if (block[at] != '\r' || at + 1 == block.size() || block[at + 1] != '\n') return false;
    }
    return true;
}

template <class T>
CPelqMessage::HeaderPtr Make(std::wstring& value) {
    return std::make_shared<T>(std::move(value));
}

// The names a received message keeps; every other line is accepted and dropped.
struct THeaderKind {
    std::wstring_view name;
    CPelqMessage::HeaderPtr (*make)(std::wstring& value);  // may take the value's text
};
namespace name = pelq_header_name;
constexpr THeaderKind kHeaderKinds[] = {
    {name::Authorization, Make<CPelqAuthorizationHeader>},
    {name::ContentType, Make<CPelqContentTypeHeader>},
    {name::Date, Make<CPelqDateHeader>},
    {name::EndPoints, Make<CPelqEndPointsHeader>},
    {name::From, Make<CPelqFromHeader>},
    {name::CallID, Make<CPelqCallIdHeader>},
    {name::Supported, Make<CPelqSupportedHeader>},
    {name::ContentLength, Make<CPelqContentLengthHeader>},
    {name::Event, Make<CPelqEventHeader>},
    {name::CSeq, Make<CPelqCSeqHeader>},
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
    const std::string_view bytes = input.substr(0, end);
    std::wstring line;
    if (HoldsLineBreak(bytes) || !DecodeUtf8(bytes, line)) {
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

bool CParseStartLine::IsRequest(const std::wstring& line) const {
    const auto position = [](std::size_t found) {
        return found == std::wstring::npos ? -1 : static_cast<long long>(found);
    };
    return position(line.find(Owner().ProtocolTag())) > position(line.find(L' '));
}

bool CParseStartLine::TryToParseRequestLine(const std::wstring& line) {
    std::vector<std::wstring> pieces;
    wcs_split(line, L" ", pieces);
    if (pieces.size() != 3) return false;
    std::wstring method = pieces[0];
    wcs_trim(method, kPelqBlanks);
    if (Owner().ValidateMethod(method)) return false;
    Owner().StartMessage(std::make_shared<CPelqRequest>(method, pieces[1]), 0);
    return true;
}

bool CParseStartLine::TryToParseStatusLine(const std::wstring& line) {
    std::vector<std::wstring> pieces;
    wcs_split(line, L" ", pieces);
    if (pieces.size() < 3) return false;
    int code = 0;
    if (!try_parse_wcs_to_int(pieces[1], code)) return false;
    // The reason is everything after the second blank, blanks inside it included.
    const std::size_t second = line.find(L' ', line.find(L' ') + 1);
    Owner().StartMessage(std::make_shared<CPelqResponse>(code, line.substr(second + 1)), 0);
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
    const std::size_t end = input.find(kBlockEnd, m_scanFrom);
    if (end == std::string_view::npos) {
        if (Owner().MessageBytes() + input.size() > CPelqParser::kMaxMessageBytes) {
            Owner().RaiseParseError();
        }
        // Up to three bytes of the CR LF CR LF may already be here.
        m_scanFrom = input.size() < kBlockEnd.size() ? 0 : input.size() - (kBlockEnd.size() - 1);
        return false;
    }
    m_scanFrom = 0;
    const std::size_t consumed = end + kBlockEnd.size();
    std::wstring block;
    if (Owner().MessageBytes() + consumed > CPelqParser::kMaxMessageBytes ||
        !OnlyPairedLineEnds(input.substr(0, end)) || !DecodeUtf8(input.substr(0, end), block)) {
        Owner().RaiseParseError();
        return false;
    }
    stream.Consume(consumed);
    Owner().CountMessageBytes(consumed);
    if (!TryToParseHeaders(block)) {
        Owner().RaiseParseError();
        return false;
    }
    return true;
}

bool CParseHeaders::TryToParseHeaders(std::wstring_view block) {
    // The block holds CR only in CR LF pairs (checked on its bytes), so lines end at CR.
    std::size_t begin = 0;
    while (begin < block.size()) {
        std::size_t end = block.find(L'\r', begin);
        if (end == std::wstring_view::npos) end = block.size();
        if (end > begin && !TryToParseHeader(block.substr(begin, end - begin))) return false;
        begin = end + 2;
    }
    return true;
}

bool CParseHeaders::TryToParseHeader(std::wstring_view line) {
    const std::size_t colon = line.find(L':');
    if (colon == std::wstring_view::npos) return false;
    std::wstring headerName(line.substr(0, colon));
    wcs_trim(headerName, kPelqBlanks);
    wcs_make_upper(headerName);
    // Most lines name a header the parser keeps; the value is copied only for those.
    const auto kind = std::find_if(std::begin(kHeaderKinds), std::end(kHeaderKinds),
                                   [&](const THeaderKind& k) { return k.name == headerName; });
    if (kind == std::end(kHeaderKinds)) return true;
    std::wstring value(line.substr(colon + 1));
    wcs_trim(value, kPelqBlanks);
    CPelqMessage::HeaderPtr header = kind->make(value);
    CPelqMessage& message = *Owner().Message();
    if (headerName == name::ContentLength) {
        // The body's length frames the next message: a second count, or one that is no count,
        // leaves no safe place to resume reading.
        const auto length = std::static_pointer_cast<CPelqContentLengthHeader>(header)->Length();
        if (message.ContentLength() || length < 0 ||
            Owner().MessageBytes() + static_cast<std::size_t>(length) >
                CPelqParser::kMaxMessageBytes) {
            return false;
        }
    }
    message.AddHeader(std::move(header));
    return true;
}

bool CParseBody::TryToParse() {
    CPelqMessage& message = *Owner().Message();
    const auto lengthHeader = message.ContentLength();
    const std::size_t length = lengthHeader ? static_cast<std::size_t>(lengthHeader->Length()) : 0;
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
    const auto cseq = message.CSeq();
    if (message.GetBody().empty() || !cseq) return;
    // An invitation carries XML only when it says so; everything else is XML unless its
    // content type says otherwise.
    const auto contentType = message.ContentType();
    const bool saysXml = contentType && contentType->Value().find(L"xml") != std::wstring::npos;
    const bool parse =
        cseq->Method() == pelq_method_name::Invite ? saysXml : !contentType || saysXml;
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
