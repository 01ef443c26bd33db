/*
 * Works out which rows a history page covers, and converts between stored texts, numbers and LIKE
 * patterns. FromStrTime reads its fields through try_parse_wcs_to_val, and LikeContains wraps
 * LikeEscape. The functions share no state.
 */
#include "qhlib/HistoryCommon.h"

#include <cstdint>
#include <limits>
#include <sstream>

namespace qhistroy {

QueryHelp Getqueryhelp(int page, int pageSize, int total) {
    QueryHelp help;
    if (pageSize < 1 || total < 0) return help;
    const int64_t size = pageSize;
    const int64_t all = total;
    const int64_t pages = all / size + (all % size > 0 ? 1 : 0);
    int64_t p = page;
    // Zero, negative and too large pages mean the newest one.
    if (p <= 0 || p * size > all) p = pages;
    const int64_t rem = all % size;
    // Total 25, size 10: page 1 gives 5 + 10 * (1 - 1 - 1) = -5, which becomes offset 0 with count
    // 5; page 2 starts at 5, page 3 at 15.
    int64_t offset = rem + size * (p - (rem > 0 ? 1 : 0) - 1);
    int64_t count = size;
    if (offset < 0) {
        count = size + offset;
        offset = 0;
    }
    if (count < 0) count = 0;
    // Past the middle, skipping from the newest end is shorter: 15 > 12, so page 3 becomes offset
    // 25 - 15 - 10 = 0, reversed.
    help.reverse = offset > all / 2;
    if (help.reverse) offset = all - offset - count;
    help.pages = static_cast<int>(pages);
    help.page = static_cast<int>(p);
    help.offset = static_cast<int>(offset);
    help.count = static_cast<int>(count);
    return help;
}

bool try_parse_wcs_to_val(const std::wstring& text, int& out) {
    std::wistringstream stream(text);
    int value = 0;
    stream >> value;
    // Overflow fails too, and out then keeps its old value.
    if (stream.fail()) return false;
    out = value;
    return true;
}

_QhSimpleDateTime FromStrTime(const std::wstring& text) {
    int fields[7] = {0, 0, 0, 0, 0, 0, 0};
    std::wstring runs[7];
    int found = 0;
    for (size_t i = 0; i < text.size() && found < 7;) {
        if (text[i] >= L'0' && text[i] <= L'9') {
            size_t j = i;
            while (j < text.size() && text[j] >= L'0' && text[j] <= L'9') ++j;
            runs[found++] = text.substr(i, j - i);
            i = j;
        } else {
            ++i;
        }
    }
    auto read = [&](int from, int to) {
        for (int k = from; k < to; ++k) {
            int v = 0;
            fields[k] = try_parse_wcs_to_val(runs[k], v) ? v : 0;
        }
    };
    // Fields are taken in whole groups: with five runs, hour and minute stay 0.
    if (found >= 3) read(0, 3);
    if (found >= 6) read(3, 6);
    if (found >= 7) read(6, 7);
    return _QhSimpleDateTime{fields[0], fields[1], fields[2], fields[3],
                             fields[4], fields[5], fields[6]};
}

std::wstring& wcs_replace(std::wstring& text, const std::wstring& find,
                          const std::wstring& replacement) {
    // An empty search text would match at every position without end.
    if (find.empty()) return text;
    size_t at = 0;
    while ((at = text.find(find, at)) != std::wstring::npos) {
        text.replace(at, find.size(), replacement);
        at += replacement.size();
    }
    return text;
}

std::wstring LikeEscape(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        // "5%/a" becomes "5/%//a".
        if (c == L'/' || c == L'%' || c == L'_') out += L'/';
        out += c;
    }
    return out;
}

std::wstring LikeContains(const std::wstring& keyword) { return L"%" + LikeEscape(keyword) + L"%"; }

}  // namespace qhistroy
