// The streaming Pelq parser: turns the bytes of one connection into requests and responses.
//
// Threads: one parser per connection, owned by value, called only from that connection's thread
// (the socket thread or the tunnel thread). It has no lock; all three signals are raised on the
// thread that calls Parse, and their slots must not throw.
//
// Input may arrive in any cut: Parse keeps what it cannot use yet and delivers every complete
// message, in order, before it returns. Buffering is linear: consumed bytes are released once
// per call and no delimiter search goes over the same bytes twice.
//
// A parse error fails the connection, so the parse-error signal is raised at most once in a
// parser's life: after it the parser drops what it holds and ignores further input. Errors:
//  - a start line that is not "M uri version" with one of the known methods, or not
//    "version code reason";
//  - a header block with no line (a CR LF straight after the start line), or a header line
//    without ":";
//  - a CR or LF inside a start line or a header line (only CR LF ends a line);
//  - bytes that are not UTF-8 in the start line, the header block or the body;
//  - an L header that is repeated, negative or not a number;
//  - a message (start line, headers and body) over kMaxMessageBytes;
//  - EndOfStream while a message is incomplete;
//  - an exception out of a state or a slot (the stream is left mid-message);
//  - a status code outside 100 to 700 (what a response can hold).
#pragma once

#include <boost/signals2/signal.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qzprotocol/ParseState.h"
#include "qzprotocol/PelqContentTypeHeader.h"
#include "qzprotocol/PelqRequest.h"
#include "qzprotocol/PelqResponse.h"

namespace qzprotocol::pelq {

// Received bytes not yet consumed. Consuming only moves a start offset; Compact releases the
// consumed bytes in one move.
class CPelqStreamBuffer {
public:
    explicit CPelqStreamBuffer(std::size_t reserve) : m_reserve(reserve) {
        m_bytes.reserve(reserve);
    }

    std::string_view View() const { return std::string_view(m_bytes).substr(m_begin); }
    std::size_t Size() const { return m_bytes.size() - m_begin; }
    void Append(const char* bytes, std::size_t length) { m_bytes.append(bytes, length); }
    void Consume(std::size_t length) { m_begin += length; }
    // Also gives back memory beyond the reserve once the held bytes fit in it again.
    void Compact();
    // Drops every byte and the memory that held them.
    void Clear();

private:
    std::size_t m_reserve;
    std::string m_bytes;
    std::size_t m_begin = 0;
};

class CPelqParser {
public:
    // The largest message accepted, start line, headers and body together.
    static constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;

    using ParseErrorSignal = boost::signals2::signal<void()>;
    using RequestSignal = boost::signals2::signal<void(const std::shared_ptr<CPelqRequest>&)>;
    using ResponseSignal = boost::signals2::signal<void(const std::shared_ptr<CPelqResponse>&)>;

    CPelqParser();
    ~CPelqParser();
    CPelqParser(const CPelqParser&) = delete;
    CPelqParser& operator=(const CPelqParser&) = delete;

    // Appends length bytes from bytes + offset and delivers every message they complete.
    // False once the parser has failed.
    bool Parse(const char* bytes, std::size_t offset, std::size_t length);
    bool Parse(const std::uint8_t* bytes, std::size_t offset, std::size_t length) {
        return Parse(reinterpret_cast<const char*>(bytes), offset, length);
    }
    // The peer closed the stream: a message begun and not completed is a parse error.
    void EndOfStream();
    // The connection is gone: drops what is held, without a signal, and ignores further input.
    void Close();
    bool HasFailed() const { return m_failed; }

    ParseErrorSignal& ParseError() { return m_parseErrorSignal; }
    RequestSignal& RequestReceived() { return m_requestSignal; }
    ResponseSignal& ResponseReceived() { return m_responseSignal; }

    // Used by the states.
    void ChangeState();
    // True when the method is NOT one of the request methods (so the line is rejected).
    bool ValidateMethod(const std::wstring& method) const;
    // True when the bytes spell one of the request methods exactly.
    static bool IsMethod(std::string_view method);
    const PelqMessagePtr& Message() const { return m_message; }
    void Message(PelqMessagePtr message);
    const std::wstring& ProtocolTag() const { return m_protocolTag; }
    void ProtocolTag(const std::wstring& tag);
    // The tag as the UTF-8 bytes a start line would hold it in; empty when no UTF-8 text can
    // hold it (it has a lone surrogate, U+FFFE or U+FFFF), so no line holds it.
    const std::optional<std::string>& ProtocolTagUtf8() const { return m_protocolTagUtf8; }
    CPelqStreamBuffer& Stream() { return m_stream; }
    // Raises the parse-error signal once and stops the parser.
    void RaiseParseError();
    // Bytes of the current message consumed so far, for the size limit.
    std::size_t MessageBytes() const { return m_messageBytes; }
    void CountMessageBytes(std::size_t bytes) { m_messageBytes += bytes; }
    void StartMessage(PelqRequestPtr request, std::size_t startLineBytes);
    void StartMessage(PelqResponsePtr response, std::size_t startLineBytes);
    void DeliverMessage();

    // What the header block of the current message told the body state, noted as the headers
    // are built so that the body needs no look-ups. The pointers are into the current message.
    struct TBodyFrame {
        std::size_t length = 0;                               // of the first L header
        bool lengthSeen = false;                              // a second L is an error
        const CPelqCSeqHeader* cseq = nullptr;                // the first Q header
        const CPelqContentTypeHeader* contentType = nullptr;  // the first C header
    };
    TBodyFrame& BodyFrame() { return m_bodyFrame; }

private:
    ParseErrorSignal m_parseErrorSignal;
    RequestSignal m_requestSignal;
    ResponseSignal m_responseSignal;
    // The start-line state, which holds the ring; being in it marks a message boundary.
    std::shared_ptr<IParseState> m_states;
    IParseState* m_currentState;
    PelqMessagePtr m_message;
    // The current message as what it is, so delivery needs no cast; one of them is set.
    CPelqRequest* m_request = nullptr;
    CPelqResponse* m_response = nullptr;
    std::wstring m_protocolTag;
    std::optional<std::string> m_protocolTagUtf8;
    CPelqStreamBuffer m_stream;
    std::size_t m_messageBytes = 0;
    TBodyFrame m_bodyFrame;
    bool m_failed = false;
};

}  // namespace qzprotocol::pelq
