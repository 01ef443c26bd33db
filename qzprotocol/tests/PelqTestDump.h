// Test helpers: a readable dump of parsed Pelq messages, and a parser that records them.
#pragma once

#include <string>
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
#include "qzsys/TxtUtil.h"

namespace pelqtest {

using namespace qzprotocol::pelq;

// Renders parsed messages as UTF-8 text that tests compare as plain strings. TRecorder owns a
// parser and connects to its three signals; for each message received it stores the pointer and
// appends DumpMessage's text, which in turn calls DumpHeader for each header. Parse errors go into
// the same dump, so the text shows what was delivered and in what order. The corpus files hold
// this exact format, so changing a word or a blank here means changing their expected output as
// well.
inline std::string Utf8(const std::wstring& text) {
    return qzsys::txtutil::convert_wcs_to_utf8(text);
}

// CR and LF spelled out, so a dump stays one line per item.
inline std::string Escaped(const std::wstring& text) {
    std::string out;
    // Going byte by byte is enough: in UTF-8 the bytes of a multi-byte character are all 0x80 or
    // above, so none can be mistaken for CR, LF or a backslash.
    for (char c : Utf8(text)) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            // Doubled so that a backslash followed by r in the text differs from a real CR, which
            // is written with a single backslash.
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

// Casts a pointer, not a reference: a mismatch then gives null, where a reference cast would
// throw.
template <class T>
bool Is(const CPelqHeader& header) {
    return dynamic_cast<const T*>(&header) != nullptr;
}

inline void AddField(std::string& out, const char* key, const std::wstring& value) {
    // An empty field is left out, so the dump does not tell a missing field from one present but
    // empty. Method Digest, no algorithm and nonce N1 give "method Digest, nonce N1".
    if (value.empty()) return;
    out += out.empty() ? "" : ", ";
    out += key;
    out += ' ';
    out += Utf8(value);
}

// The header line as written, then its class and the fields its class reads.
inline std::string DumpHeader(const CPelqHeader& header) {
    std::string fields;
    std::string kind;
    // The first class that matches names the header, so a class derived from another one tested
    // here must be tested before it. Numeric fields are printed even when the text held no number:
    // the call id then shows as 0 and the length as -1.
    if (const auto* h = dynamic_cast<const CPelqCallIdHeader*>(&header)) {
        kind = "CallId";
        fields = "call id " + std::to_string(h->CallId());
    } else if (const auto* h = dynamic_cast<const CPelqContentLengthHeader*>(&header)) {
        kind = "ContentLength";
        fields = "length " + std::to_string(h->Length());
    } else if (const auto* h = dynamic_cast<const CPelqCSeqHeader*>(&header)) {
        kind = "CSeq";
        fields = "number " + std::to_string(h->Number()) + ", method " + Utf8(h->Method());
    } else if (const auto* h = dynamic_cast<const CPelqExpiresHeader*>(&header)) {
        kind = "Expires";
        fields = "seconds " + std::to_string(h->Seconds());
    } else if (const auto* h = dynamic_cast<const CPelqEndPointsHeader*>(&header)) {
        kind = "EndPoints";
        // Joined with a bar, since the commas of the header line separate the pieces and would not
        // show how the class split them.
        for (const std::wstring& e : h->EndPoints())
            fields += (fields.empty() ? "" : " | ") + Utf8(e);
    } else if (const auto* h = dynamic_cast<const CPelqFromHeader*>(&header)) {
        kind = "From";
        AddField(fields, "value", h->Value());
        AddField(fields, "epid", h->Epid());
    } else if (const auto* h = dynamic_cast<const CPelqAuthorizationHeader*>(&header)) {
        kind = "Authorization";
        AddField(fields, "method", h->Method());
        AddField(fields, "algorithm", h->Algorithm());
        AddField(fields, "response", h->Response());
        AddField(fields, "cnonce", h->Cnonce());
        AddField(fields, "salt", h->Salt());
        AddField(fields, "ssic", h->Ssic());
        AddField(fields, "pid", h->Pid());
        AddField(fields, "pic", h->Pic());
        AddField(fields, "chid", h->Chid());
        AddField(fields, "type", h->Type());
    } else if (const auto* h = dynamic_cast<const CPelqWWWAuthenticateHeader*>(&header)) {
        kind = "WWWAuthenticate";
        AddField(fields, "method", h->Method());
        AddField(fields, "algorithm", h->Algorithm());
        AddField(fields, "nonce", h->Nonce());
        AddField(fields, "key", h->Key());
        AddField(fields, "signature", h->Signature());
        AddField(fields, "type", h->Type());
    } else if (Is<CPelqContentTypeHeader>(header)) {
        kind = "ContentType";
    } else if (Is<CPelqDateHeader>(header)) {
        kind = "Date";
    } else if (Is<CPelqEventHeader>(header)) {
        kind = "Event";
    } else if (Is<CPelqMessageIDHeader>(header)) {
        kind = "MessageID";
    } else if (Is<CPelqReferredByHeader>(header)) {
        kind = "ReferredBy";
    } else if (Is<CPelqReferToHeader>(header)) {
        kind = "ReferTo";
    } else if (Is<CPelqRequireHeader>(header)) {
        kind = "Require";
    } else if (Is<CPelqRosterManagerHeader>(header)) {
        kind = "RosterManager";
    } else if (Is<CPelqSourceHeader>(header)) {
        kind = "Source";
    } else if (Is<CPelqSupportedHeader>(header)) {
        kind = "Supported";
    } else if (Is<CPelqToHeader>(header)) {
        kind = "To";
    } else if (Is<CPelqUnsupportedHeader>(header)) {
        kind = "Unsupported";
    } else {
        // No typed class above matched, so a header that loses its class shows up as a changed
        // dump.
        kind = "plain";
    }
    // A call id header of 7 gives the line "  I: 7  [CallId: call id 7]"; a kind without fields
    // closes right after its name.
    std::string out = "  " + Escaped(header.ToString()) + "  [" + kind;
    if (!fields.empty()) out += ": " + fields;
    return out + "]\n";
}

inline std::string DumpMessage(const CPelqMessage& message) {
    std::string out;
    if (const auto* request = dynamic_cast<const CPelqRequest*>(&message)) {
        out = "request " + Utf8(request->Method()) + " " + Utf8(request->Uri()) + "\n";
    } else if (const auto* response = dynamic_cast<const CPelqResponse*>(&message)) {
        out = "response " + std::to_string(response->StatusCode()) + " " +
              Utf8(response->ReasonPhrase()) + "\n";
    }
    // Headers keep the order the message holds them in, so a reordering changes the dump.
    for (const auto& header : message.Headers()) out += DumpHeader(*header);
    // An empty body adds no line, so a message without a body and one of length 0 dump alike here.
    if (!message.GetBody().empty()) out += "  body: " + Escaped(message.GetBody()) + "\n";
    return out;
}

// A parser whose signals append to one dump, in the order they are raised.
struct TRecorder {
    CPelqParser parser;
    std::string dump;
    // Shares ownership of each message, so tests can inspect it after the parser has let go of it.
    std::vector<PelqMessagePtr> messages;
    int errors = 0;

    // The handlers capture this, so a recorder has to stay where it was built: handlers carried
    // over to a copy would still write to the first object.
    TRecorder() {
        parser.RequestReceived().connect([this](const PelqRequestPtr& request) {
            messages.push_back(request);
            dump += DumpMessage(*request);
        });
        parser.ResponseReceived().connect([this](const PelqResponsePtr& response) {
            messages.push_back(response);
            dump += DumpMessage(*response);
        });
        parser.ParseError().connect([this] {
            // Counted as well as dumped, so a test can check that a stream fails once and no more.
            ++errors;
            dump += "parse error\n";
        });
    }

    // Parse takes an offset and a byte count. Its result is dropped; tests see a failure through
    // errors or the parser's HasFailed.
    void Feed(std::string_view bytes) { parser.Parse(bytes.data(), 0, bytes.size()); }
};

}  // namespace pelqtest
