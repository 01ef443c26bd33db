// The challenge form shared by the A and W headers: a scheme, a blank, then comma-separated
// key=value fields whose values may be quoted, as in: Digest algorithm="SHA1",nonce="1A2B".
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qzprotocol::pelq {

class CPelqHeader;

// One field of a challenge-form header: its key on the wire and where its text is kept.
struct TChallengeField {
    std::wstring_view key;
    std::wstring* text;
};

// Reads the scheme and every field of a challenge value. Nothing is reported when the first
// piece holds no blank: such a value has no scheme and no fields. Keys come lower-cased, field
// texts without surrounding blanks and double quotes.
void ParseChallenge(
    const std::wstring& value, const std::function<void(const std::wstring&)>& scheme,
    const std::function<void(const std::wstring& key, const std::wstring& text)>& field);

// Reads a challenge value into the scheme and the fields of the header through its setter; keys
// without a field become parameters of the header.
void ReadChallenge(CPelqHeader& header, const std::wstring& value, std::wstring& scheme,
                   std::initializer_list<TChallengeField> fields,
                   const std::function<void(std::wstring& field, const std::wstring& text)>& set);

// The value a client writes: scheme, a blank, then key="text" for each required field and for
// each optional field that is set, separated by commas.
std::wstring WriteChallenge(const std::wstring& scheme,
                            std::initializer_list<TChallengeField> required,
                            std::initializer_list<TChallengeField> optional);

}  // namespace qzprotocol::pelq
