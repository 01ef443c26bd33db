// Decoders of outside text: UTF-8 (strict and lenient), Base64, hex and URL escapes, and the
// UTF-8 encoder over arbitrary UTF-16 units. Checks the properties callers rely on, not just
// the absence of crashes.
#include <utf8.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "qzsys/TxtUtil.h"

using namespace qzsys::txtutil;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // Lenient decoding never throws and yields text that encodes to valid UTF-8 and back.
    const std::wstring lenient = convert_utf8_to_wcs_lenient(bytes);
    const std::string reencoded = convert_wcs_to_utf8(lenient);
    check(convert_utf8_to_wcs(reencoded) == lenient);

    // Strict decoding either refuses with the library's exceptions or agrees with the lenient
    // one, and then the input is exactly what the result encodes to.
    try {
        const std::wstring strict = convert_utf8_to_wcs(bytes);
        check(strict == lenient);
        check(reencoded == bytes);
    } catch (const utf8::exception&) {
        check(reencoded != bytes);
    }

    // The ASCII test sees every byte of 0x80 or above, and text that passes it widens to what
    // both decoders give.
    bool ascii = true;
    for (const std::uint8_t byte : bytes) ascii = ascii && byte < 0x80;
    check(is_ascii(bytes) == ascii);
    if (ascii) check(convert_ascii_to_wcs(bytes) == lenient && reencoded == bytes);

    // The same bytes as UTF-16 units: encoding never throws, never shortens the text's units
    // below what survives, and always gives valid UTF-8 of the announced size.
    std::wstring units;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        units.push_back(static_cast<wchar_t>(data[i] | data[i + 1] << 8));
    const std::string utf8 = convert_wcs_to_utf8(units);
    check(static_cast<int>(utf8.size()) == size_of_utf8_converted_from_wcs(units));
    const std::wstring back = convert_utf8_to_wcs(utf8);
    check(back.size() <= units.size());

    // Base64 and hex: decoding never throws; what we encode decodes to itself.
    const std::string decoded = convert_from_base64(bytes);
    check(convert_from_base64(convert_to_base64(decoded)) == decoded);
    check(convert_from_base64_wcs(lenient) == convert_from_base64(reencoded));
    const std::string unhexed = convert_from_hex_wcs(lenient);
    check(unhexed.empty() ||
          convert_from_hex_wcs(convert_to_hex_wcs(unhexed, hex_case_lower)) == unhexed);

    // URL escapes: only the UTF-8 library's exceptions leave url_decode, and our own encoding
    // always decodes.
    try {
        url_decode(lenient);
    } catch (const utf8::exception&) {
    }
    // Our own encoding decodes to the text itself, up to what url_encode documents it changes:
    // ASCII white space comes back as a space, and a unit UTF-8 cannot carry (a lone
    // surrogate, U+FFFE, U+FFFF) as U+FFFD, exactly as the UTF-8 encoder writes it.
    for (const std::wstring* text : {&lenient, static_cast<const std::wstring*>(&units)}) {
        std::wstring expected = convert_utf8_to_wcs(convert_wcs_to_utf8(*text));
        for (wchar_t& c : expected) {
            if (c == L' ' || (c >= L'\t' && c <= L'\r')) c = L' ';
        }
        check(url_decode(url_encode(*text)) == expected);
    }
    return 0;
}
