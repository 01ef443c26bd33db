// How much of a profile or presence text from outside (the service's answers
// and notifications, the data files) the business objects keep, so that a
// hostile peer cannot make the client hold megabytes per contact.
//
// The limits leave room for anything a window accepts: a name or nickname as
// much as a user-set name (64 units), a mood phrase as much as the mood
// editor takes (200 bytes of GB 18030 text are at most 200 UTF-16 units),
// and every other profile or presence text a generous line. Cuts never end
// inside a surrogate pair. Plain functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qzbiz {

inline constexpr std::size_t kMaxNameLength = 64;
inline constexpr std::size_t kMaxMoodPhraseLength = 200;
inline constexpr std::size_t kMaxProfileTextLength = 256;

// Stores the cut text when it differs from the field; whether it did.
bool AssignCutText(std::wstring& field, std::wstring_view text, std::size_t limit);

}  // namespace qzbiz
