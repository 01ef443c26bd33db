/*
 * Splits a challenge value into scheme and fields, and builds such a value from them.
 * ParseChallenge reports what it finds through callbacks; ReadChallenge uses it to fill a header's
 * own strings, while WriteChallenge is the way back.
 */
#include "qzprotocol/PelqChallenge.h"

#include <vector>

#include "qzprotocol/PelqHeader.h"
#include "qzprotocol/PelqParameter.h"
#include "qzsys/TxtUtil.h"

namespace qzprotocol::pelq {

using namespace qzsys::txtutil;

void ParseChallenge(
    const std::wstring& value, const std::function<void(const std::wstring&)>& scheme,
    const std::function<void(const std::wstring& key, const std::wstring& text)>& field) {
    std::vector<std::wstring> pieces;
    if (!wcs_split(value, L",", pieces)) return;
    // For Digest algorithm="SHA1",nonce="1A2B" the blank is at 6: the scheme is Digest, and
    // erasing seven characters leaves algorithm="SHA1" as the first field.
    const std::size_t blank = pieces.front().find(L' ');
    if (blank == std::wstring::npos) return;
    scheme(pieces.front().substr(0, blank));
    pieces.front().erase(0, blank + 1);
    for (const std::wstring& piece : pieces) {
        // The first equals sign divides the piece, so later ones stay in the text: salt="ab=="
        // yields ab==. A piece without one is skipped.
        const std::size_t equals = piece.find(L'=');
        if (equals == std::wstring::npos) continue;
        std::wstring key = piece.substr(0, equals);
        wcs_trim(key, kPelqBlanks);
        wcs_make_lower(key);
        std::wstring text = piece.substr(equals + 1);
        wcs_trim(text, L" \"");
        field(key, text);
    }
}

void ReadChallenge(CPelqHeader& header, const std::wstring& value, std::wstring& scheme,
                   std::initializer_list<TChallengeField> fields,
                   const std::function<void(std::wstring& field, const std::wstring& text)>& set) {
    ParseChallenge(
        value, [&](const std::wstring& text) { set(scheme, text); },
        [&](const std::wstring& key, const std::wstring& text) {
            for (const TChallengeField& field : fields) {
                if (field.key == key) {
                    set(*field.text, text);
                    return;
                }
            }
            // Reached when no field has this key, as the return above ends the search at a match.
            // Field keys must be lower-case to match.
            header.AddParameter(key, text);
        });
}

std::wstring WriteChallenge(const std::wstring& scheme,
                            std::initializer_list<TChallengeField> required,
                            std::initializer_list<TChallengeField> optional) {
    std::wstring value = scheme;
    // A blank sets the first field off from the scheme; append then switches to commas.
    wchar_t separator = L' ';
    const auto append = [&](const TChallengeField& field) {
        value.append(1, separator).append(field.key).append(L"=\"").append(*field.text);
        value.append(1, L'"');
        separator = L',';
    };
    for (const TChallengeField& field : required) append(field);
    for (const TChallengeField& field : optional) {
        if (!field.text->empty()) append(field);
    }
    return value;
}

}  // namespace qzprotocol::pelq
