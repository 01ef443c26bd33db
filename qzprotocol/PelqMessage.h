// Pelq messages: the requests and responses the client and the service exchange, and the writer
// that turns one into its wire text.
//
// Wire text, all UTF-8, every line ended by CR LF:
//   request line  "M uri PELQ/4.0"    or status line "PELQ/4.0 200 OK"
//   header lines  "Name: value;param=value;bare"   (in the order the message holds them)
//   "L: <byte count of the body's UTF-8>"           (when there is a body)
//   empty line, then exactly that many body bytes.
//
// Threads: a message carries no lock. It is built or read on the business thread, written or
// parsed on a connection's thread, and handed between them by shared pointer; only one thread
// uses it at a time, and a request is not changed while it waits for its answer.
//
// The writer never puts anything on the wire that a reader would frame differently:
//  - a start-line field, header name, value or parameter holding CR or LF makes the whole
//    message unwritable (ToString and ToUtf8String give empty text, never a partial message);
//  - exactly one L line is written, always the byte count of the body: it stands where the
//    message holds its first L header, or after the other headers when the message holds none
//    and the body is not empty; further L headers are not written.
// A message without any header is written as its start line and the empty line, which a reader
// refuses (there is no header block); every message the client sends carries I and Q.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qzprotocol/PelqCSeqHeader.h"
#include "qzprotocol/PelqCallIdHeader.h"
#include "qzprotocol/PelqContentLengthHeader.h"
#include "qzprotocol/PelqHeader.h"
#include "qzprotocol/PelqWWWAuthenticateHeader.h"
#include "qzsys/XmlCommon.h"

namespace qzprotocol::pelq {

class CPelqMessage {
public:
    using HeaderPtr = std::shared_ptr<CPelqHeader>;

    virtual ~CPelqMessage() = default;
    CPelqMessage(const CPelqMessage&) = delete;
    CPelqMessage& operator=(const CPelqMessage&) = delete;

    // "CPelqRequest" or "CPelqResponse".
    virtual std::wstring GetType() const = 0;
    // The full message text in wide characters (the only mode is 0); empty when unwritable.
    virtual std::wstring ToString() const { return ToString(0); }
    virtual std::wstring ToString(int mode) const;
    // What the connections put on the wire; empty when unwritable.
    virtual std::string ToUtf8String() const;
    // The start line without its CR LF.
    virtual std::wstring GetFirstLine() const = 0;

    // False when a start-line field or a header holds CR or LF.
    bool IsWritable() const;

    // "PELQ/4.0", the same for every message.
    const std::wstring& Version() const;

    // Appending never replaces or merges a header of the same name.
    void AddHeader(CPelqHeader* header);
    void AddHeader(HeaderPtr header);
    // Room for that many headers in all, so appending them allocates once.
    void ReserveHeaders(std::size_t count) { m_headers.reserve(count); }
    // Removes that very header object; a header the message does not hold changes nothing.
    void RemoveHeader(const HeaderPtr& header);
    // The first header of that name (compared upper-cased), or an empty pointer.
    HeaderPtr operator[](const wchar_t* name) const;
    // Every header of that name, in message order.
    std::vector<HeaderPtr> GetHeaders(const wchar_t* name) const;
    const std::vector<HeaderPtr>& Headers() const { return m_headers; }

    // Typed look-ups; empty when the message has no such header (or, for the typed results,
    // when the header under that name is not of its typed class).
    HeaderPtr Authorization() const;
    std::shared_ptr<CPelqCallIdHeader> CallId() const;
    std::shared_ptr<CPelqContentLengthHeader> ContentLength() const;
    HeaderPtr ContentType() const;
    std::shared_ptr<CPelqCSeqHeader> CSeq() const;
    HeaderPtr Date() const;
    HeaderPtr EndPoints() const;
    HeaderPtr Event() const;
    HeaderPtr Expires() const;
    HeaderPtr From() const;
    HeaderPtr MessageID() const;
    HeaderPtr ReferredBy() const;
    HeaderPtr ReferTo() const;
    HeaderPtr RosterManager() const;
    HeaderPtr Require() const;
    HeaderPtr Source() const;
    HeaderPtr Supported() const;
    HeaderPtr To() const;
    std::shared_ptr<CPelqWWWAuthenticateHeader> WWWAuthenticate() const;

    const std::wstring& GetBody() const { return m_body; }
    void SetBody(std::wstring body) { m_body = std::move(body); }
    void AppendBody(const std::wstring& text) { m_body.append(text); }
    // The body as an XML tree: set by the parser when the body is XML and parsed, or by a
    // caller; empty otherwise.
    const std::shared_ptr<qzsys::xml::CXmlDocument>& GetXmlBody() const { return m_xmlBody; }
    void SetXmlBody(std::shared_ptr<qzsys::xml::CXmlDocument> xmlBody) {
        m_xmlBody = std::move(xmlBody);
    }

protected:
    CPelqMessage() = default;

    // False when a field of the start line holds CR or LF.
    virtual bool StartLineIsWritable() const = 0;

private:
    // Everything before the body: start line, header lines, the L line and the empty line.
    std::wstring Head(std::size_t bodyBytes) const;
    HeaderPtr Find(const std::wstring& upperName) const;
    template <class T>
    std::shared_ptr<T> FindTyped(const wchar_t* name) const {
        return std::dynamic_pointer_cast<T>((*this)[name]);
    }

    std::vector<HeaderPtr> m_headers;
    std::wstring m_body;
    std::shared_ptr<qzsys::xml::CXmlDocument> m_xmlBody;
};

using PelqMessagePtr = std::shared_ptr<CPelqMessage>;

}  // namespace qzprotocol::pelq
