/*
 * Keeps a message's headers in order, finds them by name and writes the whole message as wire
 * text. A writer first asks IsWritable, then measures the body in UTF-8 bytes, and Head builds
 * everything before the body around that count. Look-ups scan the list from the front and hand out
 * shared pointers, so a change made through one shows in the message itself.
 */
#include "qzprotocol/PelqMessage.h"

#include <algorithm>

#include "qzsys/TxtUtil.h"

namespace qzprotocol::pelq {

using namespace qzsys::txtutil;

const std::wstring& CPelqMessage::Version() const {
    static const std::wstring s_version = L"PELQ/4.0";
    return s_version;
}

// With no headers the start line alone decides. Headers are dereferenced unchecked, which holds
// because AddHeader keeps null pointers out of the list.
bool CPelqMessage::IsWritable() const {
    return StartLineIsWritable() &&
           std::all_of(m_headers.begin(), m_headers.end(),
                       [](const HeaderPtr& header) { return header->IsWritable(); });
}

// Tests nothing for line breaks, so callers must have passed IsWritable first.
std::wstring CPelqMessage::Head(std::size_t bodyBytes) const {
    const std::wstring lengthLine =
        std::wstring(pelq_header_name::ContentLength) + L": " + val_to_wcs(bodyBytes) + L"\r\n";
    std::wstring text = GetFirstLine();
    text.reserve(text.size() + 2 + m_headers.size() * 32 + lengthLine.size() + 2);
    text.append(L"\r\n");
    bool lengthWritten = false;
    for (const HeaderPtr& header : m_headers) {
        // A held L header only marks the place; its own value is ignored, so a stale number never
        // reaches the wire. With a 5-byte body, held L headers of 9 and 7 give the single line "L:
        // 5".
        if (header->Name() == pelq_header_name::ContentLength) {
            if (!lengthWritten) text.append(lengthLine);
            lengthWritten = true;
            continue;
        }
        text.append(header->ToString()).append(L"\r\n");
    }
    // An empty body therefore gets "L: 0" when an L header is held, and no L line otherwise.
    if (!lengthWritten && bodyBytes > 0) text.append(lengthLine);
    text.append(L"\r\n");
    return text;
}

std::wstring CPelqMessage::ToString(int /*mode*/) const {
    if (!IsWritable()) return std::wstring();
    // Counts UTF-8 bytes, not wide characters: a body of one "é" is one character but gives "L:
    // 2".
    const std::size_t bodyBytes = static_cast<std::size_t>(size_of_utf8_converted_from_wcs(m_body));
    return Head(bodyBytes) + m_body;
}

std::string CPelqMessage::ToUtf8String() const {
    if (!IsWritable()) return std::string();
    // The body is encoded before the head because the L line needs its size, taken here from the
    // very bytes appended below.
    const std::string body = convert_wcs_to_utf8(m_body);
    std::string text = convert_wcs_to_utf8(Head(body.size()));
    text.reserve(text.size() + body.size());
    text.append(body);
    return text;
}

// Takes ownership: the header must come from new and have no other owner, since the shared pointer
// will delete it.
void CPelqMessage::AddHeader(CPelqHeader* header) { AddHeader(HeaderPtr(header)); }

void CPelqMessage::AddHeader(HeaderPtr header) {
    if (header) m_headers.push_back(std::move(header));
}

// Compares pointers, not text, so an equal header in another object stays. A pointer appended
// twice loses only its first entry.
void CPelqMessage::RemoveHeader(const HeaderPtr& header) {
    const auto found = std::find(m_headers.begin(), m_headers.end(), header);
    if (found != m_headers.end()) m_headers.erase(found);
}

// Compares exactly, so the caller must pass the name already in upper case.
CPelqMessage::HeaderPtr CPelqMessage::Find(const std::wstring& upperName) const {
    for (const HeaderPtr& header : m_headers) {
        if (header->Name() == upperName) return header;
    }
    return nullptr;
}

// The name must not be null, as a string is built from it.
CPelqMessage::HeaderPtr CPelqMessage::operator[](const wchar_t* name) const {
    std::wstring upper = name;
    wcs_make_upper(upper);
    return Find(upper);
}

std::vector<CPelqMessage::HeaderPtr> CPelqMessage::GetHeaders(const wchar_t* name) const {
    std::wstring upper = name;
    wcs_make_upper(upper);
    std::vector<HeaderPtr> found;
    for (const HeaderPtr& header : m_headers) {
        if (header->Name() == upper) found.push_back(header);
    }
    return found;
}

namespace name = pelq_header_name;

CPelqMessage::HeaderPtr CPelqMessage::Authorization() const { return Find(name::Authorization); }
std::shared_ptr<CPelqCallIdHeader> CPelqMessage::CallId() const {
    return FindTyped<CPelqCallIdHeader>(name::CallID);
}
std::shared_ptr<CPelqContentLengthHeader> CPelqMessage::ContentLength() const {
    return FindTyped<CPelqContentLengthHeader>(name::ContentLength);
}
CPelqMessage::HeaderPtr CPelqMessage::ContentType() const { return Find(name::ContentType); }
std::shared_ptr<CPelqCSeqHeader> CPelqMessage::CSeq() const {
    return FindTyped<CPelqCSeqHeader>(name::CSeq);
}
CPelqMessage::HeaderPtr CPelqMessage::Date() const { return Find(name::Date); }
CPelqMessage::HeaderPtr CPelqMessage::EndPoints() const { return Find(name::EndPoints); }
CPelqMessage::HeaderPtr CPelqMessage::Event() const { return Find(name::Event); }
CPelqMessage::HeaderPtr CPelqMessage::Expires() const { return Find(name::Expires); }
CPelqMessage::HeaderPtr CPelqMessage::From() const { return Find(name::From); }
CPelqMessage::HeaderPtr CPelqMessage::MessageID() const { return Find(name::MessageID); }
CPelqMessage::HeaderPtr CPelqMessage::ReferredBy() const { return Find(name::ReferredBy); }
CPelqMessage::HeaderPtr CPelqMessage::ReferTo() const { return Find(name::ReferTo); }
CPelqMessage::HeaderPtr CPelqMessage::RosterManager() const { return Find(name::RosterManager); }
CPelqMessage::HeaderPtr CPelqMessage::Require() const { return Find(name::Require); }
CPelqMessage::HeaderPtr CPelqMessage::Source() const { return Find(name::Source); }
CPelqMessage::HeaderPtr CPelqMessage::Supported() const { return Find(name::Supported); }
CPelqMessage::HeaderPtr CPelqMessage::To() const { return Find(name::To); }
std::shared_ptr<CPelqWWWAuthenticateHeader> CPelqMessage::WWWAuthenticate() const {
    return FindTyped<CPelqWWWAuthenticateHeader>(name::WWWAuthenticate);
}

}  // namespace qzprotocol::pelq
