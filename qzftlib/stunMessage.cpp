/*
 * Builds and reads whole relay messages: a header followed by a run of attributes. For sending, a
 * message gets its type and a fresh transaction id, collects attributes through addAttribute and
 * is written by EncodeMessage. For receiving, ParseMessage replaces the header fields and
 * attributes with those in the bytes, and GetAttrByType then looks them up. The message owns its
 * attributes, so pointers from the lookups last no longer than it, and parsing again invalidates
 * them.
 */
#include "qzftlib/stunMessage.h"

#include <cstring>
#include <random>

#include "qzftlib/EngineClock.h"
#include "qzftlib/stunBytes.h"

namespace stun {
namespace {

using bytes::Get16;
using bytes::Get32;
using bytes::Put16;
using bytes::Put32;

std::unique_ptr<StunAttribute> MakeForParse(std::uint16_t type) {
    switch (type) {
        case kAttrMappedAddress:
            return std::make_unique<MappedAddressAttr>();
        case kAttrXorMappedAddress:
            return std::make_unique<XorMappedAddressAttr>();
        case kAttrXorRelayedAddress:
            return std::make_unique<CStunRelayedAddressAttribute>();
        case kAttrUserName:
            return std::make_unique<StringAttrUserName>();
        case kAttrPassword:
            return std::make_unique<StringAttrPassword>();
        case kAttrErrorCode:
            return std::make_unique<ErrorCodeAttr>();
        case kAttrLifeTime:
            return std::make_unique<LifeTimeAttribute>();
        case kAttrFingerprint:
            return std::make_unique<CFingerPrintAttribute>();
        default:
            // Null makes ParseMessage step over the attribute without failing, so types not listed
            // above, such as the channel number, cannot be found after parsing.
            return nullptr;
    }
}

}  // namespace

StunMessage::StunMessage() : StunMessage(kParsePlaceholder) {}

StunMessage::StunMessage(std::uint16_t type) {
    m_header.type = type;
    setANewRandTID();
}

void StunMessage::setANewRandTID() {
    // Only a label for the relay's logs: no answer is matched against it, so it need not be
    // unpredictable.
    thread_local std::mt19937 rng{std::random_device{}()};
    const std::uint32_t clock = static_cast<std::uint32_t>(qzftlib::GetMyTickCount());
    // The generator is per thread, so no lock is needed. The clock fills the middle four bytes
    // unchanged, between two words drawn from the generator.
    Put32(m_header.tid, rng() ^ clock);
    Put32(m_header.tid + 4, clock);
    Put32(m_header.tid + 8, rng());
}

bool StunMessage::addAttribute(StunAttribute* attribute) {
    // Takes ownership of the raw pointer, so it must come from new and the caller must not delete
    // it.
    return addAttribute(std::unique_ptr<StunAttribute>(attribute));
}

bool StunMessage::addAttribute(std::unique_ptr<StunAttribute> attribute) {
    if (!attribute) return false;
    m_attributes.push_back(std::move(attribute));
    return true;
}

int StunMessage::EncodeMessage(std::uint8_t* buffer, std::size_t room) const {
    std::size_t length = 0;
    for (const auto& a : m_attributes) length += 4u + a->GetLength();
    // The length field has 16 bits and counts the attributes without the message header: a lone
    // mapped address gives 4 + 8 = 12.
    if (buffer == nullptr || length > 0xFFFF || room < kHeaderSize + length) return -1;
    Put16(buffer, m_header.type);
    Put16(buffer + 2, static_cast<std::uint16_t>(length));
    Put32(buffer + 4, kMagicCookie);
    std::memcpy(buffer + 8, m_header.tid, sizeof m_header.tid);
    std::uint8_t* at = buffer + kHeaderSize;
    for (const auto& a : m_attributes) {
        at = a->encodeData(at, room - static_cast<std::size_t>(at - buffer));
        if (at == nullptr) return -1;
    }
    return static_cast<int>(kHeaderSize + length);
}

bool StunMessage::ParseMessage(const std::uint8_t* bytes, std::size_t length) {
    // Cleared first so that nothing from an earlier message survives a refusal. After false, the
    // header and some attributes of the refused message may remain, so use the contents only after
    // true.
    m_attributes.clear();
    if (bytes == nullptr || length < kHeaderSize) return false;
    if (Get32(bytes + 4) != kMagicCookie) return false;
    m_header.type = Get16(bytes);
    m_header.length = Get16(bytes + 2);
    m_header.cookie = kMagicCookie;
    std::memcpy(m_header.tid, bytes + 8, sizeof m_header.tid);

    std::size_t consumed = 0;
    while (consumed < m_header.length) {
        const std::size_t at = kHeaderSize + consumed;
        // Rounding up to 4 may step past what arrived; so may the next header.
        if (at > length || length - at < 4) return false;
        const std::uint16_t type = Get16(bytes + at);
        const std::size_t valueLength = Get16(bytes + at + 2);
        // The check above left at least 4 bytes from here, so the subtraction cannot wrap. With 10
        // bytes left, a value of 6 fits and one of 7 is refused.
        if (length - at - 4 < valueLength) return false;
        if (auto attribute = MakeForParse(type)) {
            if (!attribute->parseData(bytes + at + 4, valueLength)) return false;
            m_attributes.push_back(std::move(attribute));
        }
        // The stored length may leave out padding, so the step is rounded up: a 5-byte value
        // advances by 4 + 8 = 12, though parseData saw just 5.
        consumed += 4 + PaddedLength(valueLength);
    }
    return true;
}

const StunAttribute* StunMessage::GetAttrByType(std::uint16_t type) const {
    // With duplicates the first in message order wins; the overload below collects them all.
    for (const auto& a : m_attributes)
        if (a->GetType() == type) return a.get();
    return nullptr;
}

void StunMessage::GetAttrByType(std::uint16_t type, std::vector<const StunAttribute*>& out) const {
    // Matches are appended to whatever the caller's vector already holds.
    for (const auto& a : m_attributes)
        if (a->GetType() == type) out.push_back(a.get());
}

}  // namespace stun
