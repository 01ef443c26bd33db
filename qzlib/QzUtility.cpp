/*
 * Computes password digests in two SHA-1 stages and looks up calendar signs for a date. The first
 * stage hashes the password domain, a colon and the password; the second hashes the user id's four
 * bytes followed by the first digest's raw bytes. QuEncryptPasswordV4 runs both in one call, while
 * the Step1 and Step2 functions split them, passing the first digest between them as hex text. For
 * the same password and id both ways give the same digest.
 */
#include "qzlib/QzUtility.h"

#include <cstring>
#include <string>

#include "qzbiz/api/LunarCalendar.h"
#include "qzbiz/core/Framework.h"
#include "qzbiz/core/GlobalConfigManager.h"
#include "qzsys/HashCrypto.h"
#include "qzsys/TxtUtil.h"

namespace {

namespace txt = qzsys::txtutil;

std::wstring TextOf(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

// A decimal number in the signed 32-bit range, as the sign-in's own digest
// takes it: an optional "-" and digits, nothing else.
bool ParseUserId(const std::wstring& text, uint32_t& value) {
    if (text.empty()) return false;
    std::size_t i = text[0] == L'-' ? 1 : 0;
    // A lone "-" has no digits and is refused.
    if (i == text.size()) return false;
    long long magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9') return false;
        magnitude = magnitude * 10 + (text[i] - L'0');
        // Checking after each digit keeps the sum far from overflow however long the text is.
        // 2147483648 must pass here, because it is valid with a minus sign; the check after the
        // loop refuses it without one.
        if (magnitude > 2147483648LL) return false;
    }
    const bool negative = text[0] == L'-';
    if (!negative && magnitude > 2147483647LL) return false;
    // A negative id keeps its two's complement bits, so "-1" becomes 4294967295.
    value = static_cast<uint32_t>(static_cast<int32_t>(negative ? -magnitude : magnitude));
    return true;
}

// A null password hashes like an empty one: the domain and the colon alone.
std::string FirstStage(const wchar_t* password) {
    const std::wstring& domain = qzbiz::CFramework::Instance()
                                     .GetGlobalConfigManager()
                                     .GetLocalConfiguration()
                                     .GetPwdDomain();
    return qzsys::crypto::simple_sha1_buf(
        txt::convert_wcs_to_utf8(domain + L":" + TextOf(password)));
}

std::string SecondStage(uint32_t userId, const std::string& firstStage) {
    std::string bytes;
    // Shifting puts the lowest byte first on any machine, so id 258 gives the bytes 2, 1, 0, 0.
    // Another order would change the digest.
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<char>(userId >> shift & 0xff));
    }
    return qzsys::crypto::simple_sha1_buf(bytes + firstStage);
}

// Hex text back to bytes; any fault gives no bytes at all.
std::string HexToBytes(const std::wstring& hex) {
    if (hex.size() % 2 != 0) return std::string();
    auto nibble = [](wchar_t c) -> int {
        if (c >= L'0' && c <= L'9') return c - L'0';
        if (c >= L'a' && c <= L'f') return c - L'a' + 10;
        if (c >= L'A' && c <= L'F') return c - L'A' + 10;
        return -1;
    };
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = nibble(hex[i]), low = nibble(hex[i + 1]);
        if (high < 0 || low < 0) return std::string();
        // For example, "1f" gives 1 * 16 + 15 = 31.
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

int32_t WriteDigest(const std::string& digest, uint32_t capacity, wchar_t* buffer) {
    const std::wstring hex = txt::convert_to_hex_wcs(digest, txt::hex_case_lower);
    // Equality fails too, because the terminating zero needs a place: 40 digits take a capacity of
    // at least 41.
    if (hex.size() >= capacity) return -1;
    std::wmemcpy(buffer, hex.c_str(), hex.size() + 1);
    return 0;
}

}  // namespace

extern "C" {

int32_t QuEncryptPasswordV4(const wchar_t* password, const wchar_t* userId, uint32_t capacity,
                            wchar_t* buffer) {
    // Capacity is checked before the pointer, so a null buffer with too small a capacity gives -1,
    // not -5.
    if (capacity < QZ_PASSWORD_DIGEST_CAPACITY) return -1;
    if (!buffer) return -5;
    const std::wstring id = TextOf(userId);
    uint32_t idValue = 0;
    // An empty id skips the parser, which would refuse it, and selects the first-stage digest
    // below.
    if (!id.empty() && !ParseUserId(id, idValue)) return -5;
    const std::string first = FirstStage(password);
    return WriteDigest(id.empty() ? first : SecondStage(idValue, first), capacity, buffer);
}

int32_t QuEncryptPasswordV4Step1(const wchar_t* password, uint32_t capacity, wchar_t* buffer) {
    if (capacity < QZ_PASSWORD_DIGEST_CAPACITY) return -1;
    if (!buffer) return -5;
    return WriteDigest(FirstStage(password), capacity, buffer);
}

int32_t QuEncryptPasswordV4Step2(const wchar_t* step1Digest, const wchar_t* userId,
                                 uint32_t capacity, wchar_t* buffer) {
    if (capacity < QZ_PASSWORD_DIGEST_CAPACITY) return -1;
    if (!buffer) return -5;
    uint32_t idValue = 0;
    // Here an empty id is an error, since the parser refuses empty text and there is no
    // first-stage result to fall back on.
    if (!ParseUserId(TextOf(userId), idValue)) return -5;
    return WriteDigest(SecondStage(idValue, HexToBytes(TextOf(step1Digest))), capacity, buffer);
}

uint32_t QuComputeLunar(_QzSimpleDate date) {
    return qzbiz::lunar::ComputeAnimal(date.year, date.month, date.day);
}

// The year plays no part in the sign, so it is not passed on.
uint32_t QuComputeHoroscope(_QzSimpleDate date) {
    return qzbiz::lunar::ComputeHoroscope(date.month, date.day);
}

}  // extern "C"
