#include "qzprotocol/PelqParser.h"

namespace qzprotocol::pelq {

namespace method = pelq_method_name;

// Kept for every connection, so a burst of reads rarely grows the buffer.
constexpr std::size_t kStreamReserve = 262144;

void CPelqStreamBuffer::Compact() {
    m_bytes.erase(0, m_begin);
    m_begin = 0;
}

void CPelqStreamBuffer::Clear() {
    m_bytes.clear();
    m_begin = 0;
}

CPelqParser::CPelqParser() : m_stream(kStreamReserve) {
    auto startLine = std::make_shared<CParseStartLine>(this);
    auto headers = std::make_shared<CParseHeaders>(this);
    auto body = std::make_shared<CParseBody>(this);
    startLine->NextState(headers);
    headers->NextState(body);
    body->NextState(startLine);
    m_startLine = startLine.get();
    m_currentState = std::move(startLine);
}

CPelqParser::~CPelqParser() {
    // The states hold each other in a ring; cutting it once releases all three.
    m_currentState->NextState(nullptr);
}

bool CPelqParser::Parse(const char* bytes, std::size_t offset, std::size_t length) {
    if (m_failed) return false;
    m_stream.Append(bytes + offset, length);
    while (!m_failed && m_currentState->TryToParse()) ChangeState();
    m_stream.Compact();
    return !m_failed;
}

void CPelqParser::EndOfStream() {
    if (m_failed) return;
    if (m_stream.Size() > 0 || m_currentState.get() != m_startLine) RaiseParseError();
}

void CPelqParser::ChangeState() { m_currentState = m_currentState->NextState(); }

bool CPelqParser::ValidateMethod(const std::wstring& text) const {
    // Built on first use, which is thread-safe, so no parser depends on static start-up order.
    static const std::unordered_set<std::wstring> s_validMethods = {
        method::Ack,      method::Bye,     method::Benotify, method::Cancel,    method::Info,
        method::Invite,   method::Message, method::Notify,   method::Negotiate, method::Options,
        method::Register, method::Refer,   method::Service,  method::Subscribe};
    return s_validMethods.count(text) == 0;
}

void CPelqParser::RaiseParseError() {
    if (m_failed) return;
    m_failed = true;
    m_stream.Clear();
    m_parseErrorSignal();
}

void CPelqParser::StartMessage(PelqMessagePtr message, std::size_t startLineBytes) {
    m_message = std::move(message);
    m_messageBytes = startLineBytes;
    m_bodyFrame = TBodyFrame();
}

void CPelqParser::DeliverMessage() {
    // One cast of the plain pointer; the signal's pointer shares the message's ownership.
    if (auto* request = dynamic_cast<CPelqRequest*>(m_message.get())) {
        m_requestSignal(PelqRequestPtr(m_message, request));
    } else if (auto* response = dynamic_cast<CPelqResponse*>(m_message.get())) {
        m_responseSignal(PelqResponsePtr(m_message, response));
    }
}

}  // namespace qzprotocol::pelq
