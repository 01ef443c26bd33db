// The challenge form shared by the A and W headers: a scheme, a blank, then comma-separated
// key=value fields whose values may be quoted, as in: Digest algorithm="SHA1",nonce="1A2B".
#pragma once

#include <functional>
#include <string>

namespace qzprotocol::pelq {

// Reads the scheme and every field of a challenge value. Nothing is reported when the first
// piece holds no blank: such a value has no scheme and no fields. Keys come lower-cased, field
// texts without surrounding blanks and double quotes.
void ParseChallenge(
    const std::wstring& value, const std::function<void(const std::wstring&)>& scheme,
    const std::function<void(const std::wstring& key, const std::wstring& text)>& field);

// Appends the field ,key="text" to a value being rebuilt.
void AppendChallengeField(std::wstring& value, const wchar_t* key, const std::wstring& text);

}  // namespace qzprotocol::pelq
