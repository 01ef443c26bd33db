#include "qzprotocol/PelqChallenge.h"

#include <vector>

#include "qzprotocol/PelqParameter.h"
#include "qzsys/TxtUtil.h"

namespace qzprotocol::pelq {

using namespace qzsys::txtutil;

void ParseChallenge(
    const std::wstring& value, const std::function<void(const std::wstring&)>& scheme,
    const std::function<void(const std::wstring& key, const std::wstring& text)>& field) {
    std::vector<std::wstring> pieces;
    if (!wcs_split(value, L",", pieces)) return;
    const std::size_t blank = pieces.front().find(L' ');
    if (blank == std::wstring::npos) return;
    scheme(pieces.front().substr(0, blank));
    pieces.front().erase(0, blank + 1);
    for (const std::wstring& piece : pieces) {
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

void AppendChallengeField(std::wstring& value, const wchar_t* key, const std::wstring& text) {
    value.append(1, L',').append(key).append(L"=\"").append(text).append(1, L'"');
}

}  // namespace qzprotocol::pelq
