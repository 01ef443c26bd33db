#include "qzprotocol/PelqParser.h"

#include <algorithm>

#include "qzsys/TxtUtil.h"

namespace qzprotocol::pelq {

namespace method = pelq_method_name;

// Kept for every connection, so a burst of reads rarely grows the buffer.
constexpr std::size_t kStreamReserve = 262144;

void CPelqStreamBuffer::Compact() {
    m_bytes.erase(0, m_begin);
    m_begin = 0;
    // A burst of large messages does not pin its peak for the rest of the connection.
    if (m_bytes.capacity() > 4 * m_reserve && m_bytes.size() <= m_reserve) {
        std::string kept;
        kept.reserve(m_reserve);
        kept.append(m_bytes);
        m_bytes.swap(kept);
    }
}

void CPelqStreamBuffer::Clear() {
    std::string().swap(m_bytes);
    m_begin = 0;
}

CPelqParser::CPelqParser() : m_stream(kStreamReserve) {
    auto startLine = std::make_shared<CParseStartLine>(this);
    auto headers = std::make_shared<CParseHeaders>(this);
    auto body = std::make_shared<CParseBody>(this);
    startLine->NextState(headers);
    headers->NextState(body);
    body->NextState(startLine);
    m_currentState = startLine.get();
    m_states = std::move(startLine);
    ProtocolTag(L"PELQ/");
}

CPelqParser::~CPelqParser() {
    // The states hold each other in a ring; cutting it once releases all three.
    m_states->NextState(nullptr);
}

bool CPelqParser::Parse(const char* bytes, std::size_t offset, std::size_t length) {
    if (m_failed) return false;
    try {
        m_stream.Append(bytes + offset, length);
        while (!m_failed && m_currentState->TryToParse()) ChangeState();
        m_stream.Compact();
    } catch (...) {
        // Whatever threw (memory, a slot) left the stream mid-message: it cannot be framed
        // again, so it fails like any other parse error.
        RaiseParseError();
    }
    return !m_failed;
}

void CPelqParser::Close() {
    m_failed = true;
    m_stream.Clear();
    Message(nullptr);
}

void CPelqParser::EndOfStream() {
    if (m_failed) return;
    if (m_stream.Size() > 0 || m_currentState != m_states.get()) RaiseParseError();
}

void CPelqParser::ChangeState() { m_currentState = m_currentState->NextState().get(); }

namespace {

constexpr std::wstring_view kMethods[] = {
    method::Ack,      method::Bye,     method::Benotify, method::Cancel,    method::Info,
    method::Invite,   method::Message, method::Notify,   method::Negotiate, method::Options,
    method::Register, method::Refer,   method::Service,  method::Subscribe};

}  // namespace

bool CPelqParser::ValidateMethod(const std::wstring& text) const {
    for (const std::wstring_view name : kMethods) {
        if (name == text) return false;
    }
    return true;
}

bool CPelqParser::IsMethod(std::string_view bytes) {
    // The names are ASCII, so a byte that is not never matches.
    for (const std::wstring_view name : kMethods) {
        if (name.size() == bytes.size() &&
            std::equal(bytes.begin(), bytes.end(), name.begin(), [](char byte, wchar_t unit) {
                return static_cast<unsigned char>(byte) == static_cast<std::uint32_t>(unit);
            })) {
            return true;
        }
    }
    return false;
}

void CPelqParser::Message(PelqMessagePtr message) {
    m_message = std::move(message);
    m_request = dynamic_cast<CPelqRequest*>(m_message.get());
    m_response = m_request ? nullptr : dynamic_cast<CPelqResponse*>(m_message.get());
}

void CPelqParser::ProtocolTag(const std::wstring& tag) {
    using namespace qzsys::txtutil;
    m_protocolTag = tag;
    // Encoding turns what UTF-8 cannot carry into U+FFFD, which decoding does not give back.
    std::string utf8 = convert_wcs_to_utf8(tag);
    if (convert_utf8_to_wcs_lenient(utf8) == tag) {
        m_protocolTagUtf8 = std::move(utf8);
    } else {
        m_protocolTagUtf8.reset();
    }
}

void CPelqParser::RaiseParseError() {
    if (m_failed) return;
    m_failed = true;
    m_stream.Clear();
    m_parseErrorSignal();
}

void CPelqParser::StartMessage(PelqRequestPtr request, std::size_t startLineBytes) {
    m_request = request.get();
    m_response = nullptr;
    m_message = std::move(request);
    m_messageBytes = startLineBytes;
    m_bodyFrame = TBodyFrame();
}

void CPelqParser::StartMessage(PelqResponsePtr response, std::size_t startLineBytes) {
    m_request = nullptr;
    m_response = response.get();
    m_message = std::move(response);
    m_messageBytes = startLineBytes;
    m_bodyFrame = TBodyFrame();
}

void CPelqParser::DeliverMessage() {
    // The signal's pointer shares the message's ownership.
    // The parser lets go of it at once: a large body lives only as long as its receivers keep it.
    PelqMessagePtr message = std::move(m_message);
    CPelqRequest* request = m_request;
    CPelqResponse* response = m_response;
    m_request = nullptr;
    m_response = nullptr;
    if (request) {
        m_requestSignal(PelqRequestPtr(message, request));
    } else if (response) {
        m_responseSignal(PelqResponsePtr(message, response));
    }
}

}  // namespace qzprotocol::pelq
