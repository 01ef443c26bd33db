#include "qhlib/HistoryRecords.h"

#include <cstring>
#include <cwchar>
#include <string>

namespace qhistroy {

std::wstring ToIdentify(const ParticipantPtr& participant) {
    std::wstring out = L"\"";
    for (wchar_t c : participant->name) {
        out.push_back(c);
        if (c == L'"') out.push_back(c);
    }
    out += L"\"<";
    out += IdentityIdText(participant->id);
    out.push_back(L'>');
    return out;
}

std::wstring IdentityIdText(const std::wstring& id) {
    // A ">" inside the id is doubled, as a quote inside the name is, so the
    // id reads back whole; ids without one are written as they always were.
    std::wstring out;
    for (wchar_t c : id) {
        out.push_back(c);
        if (c == L'>') out.push_back(c);
    }
    return out;
}

std::wstring ToIdentifyList(const std::vector<ParticipantPtr>& participants) {
    std::wstring out;
    for (std::size_t i = 0; i < participants.size(); ++i) {
        if (i) out.push_back(L';');
        out += ToIdentify(participants[i]);
    }
    return out;
}

bool ParseIdentify(const std::wstring& text,
                   std::vector<std::pair<std::wstring, std::wstring>>& out) {
    int state = 0;
    bool pendingQuote = false;
    std::wstring name, id;
    auto fail = [&out] {
        out.clear();
        return false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        switch (state) {
            case 0:
                if (c != L'"') return fail();
                state = 1;
                break;
            case 1:
                if (c == L'"') {
                    if (pendingQuote) name.push_back(L'"');
                    pendingQuote = !pendingQuote;
                } else if (c == L'<') {
                    if (pendingQuote) {
                        pendingQuote = false;
                        state = 2;
                    } else {
                        name.push_back(c);
                    }
                } else {
                    if (pendingQuote) return fail();
                    name.push_back(c);
                }
                break;
            case 2:
                if (c == L'>' && i + 1 < text.size() && text[i + 1] == L'>') {
                    id.push_back(c);  // a doubled ">" is one ">" of the id
                    ++i;
                } else if (c == L'>') {
                    state = 3;
                } else {
                    id.push_back(c);
                }
                break;
            default:
                if (c != L';') return fail();
                out.emplace_back(std::move(name), std::move(id));
                name.clear();
                id.clear();
                state = 0;
                break;
        }
    }
    if (state != 3) return fail();
    out.emplace_back(std::move(name), std::move(id));
    return true;
}

namespace {
// Only the marks '"', '<', '>' and ';' steer the walk, and no UTF-16 unit or
// UTF-8 byte of another character equals one of them, so one walk serves
// both encodings. It ends at the first NUL, where the row reader's text ends.
// The same states as ParseIdentify's walk, jumping from mark to mark: the
// check runs on every row a paged read counts.
template <class Unit>
const Unit* FindUnit(const Unit* from, const Unit* end, Unit c) {
    return std::char_traits<Unit>::find(from, static_cast<std::size_t>(end - from), c);
}
const unsigned char* FindUnit(const unsigned char* from, const unsigned char* end,
                              unsigned char c) {
    return static_cast<const unsigned char*>(
        std::memchr(from, c, static_cast<std::size_t>(end - from)));
}

template <class Unit>
bool IdentityUnitsParse(const Unit* text, std::size_t length) {
    const Unit* end = text + length;
    if (const Unit* nul = FindUnit(text, end, Unit(0))) end = nul;
    const Unit* p = text;
    for (;;) {
        if (p == end || *p != '"') return false;
        ++p;
        // The name: a '"' ends it when a '<' follows, stands for itself when
        // doubled, and is wrong before anything else.
        for (;;) {
            p = FindUnit(p, end, Unit('"'));
            if (!p || ++p == end) return false;
            if (*p == '"') {
                ++p;
                continue;
            }
            if (*p != '<') return false;
            ++p;
            break;
        }
        // The id: a doubled '>' is one '>' of it.
        for (;;) {
            p = FindUnit(p, end, Unit('>'));
            if (!p) return false;
            ++p;
            if (p != end && *p == '>') {
                ++p;
                continue;
            }
            break;
        }
        if (p == end) return true;
        if (*p != ';') return false;
        ++p;
    }
}
}  // namespace

bool IdentityTextParses(const char16_t* text, std::size_t length) {
    return IdentityUnitsParse(text, length);
}

bool IdentityTextParses(const unsigned char* utf8, std::size_t length) {
    return IdentityUnitsParse(utf8, length);
}

std::wstring GenerateIdCSV(const std::vector<std::wstring>& items) {
    std::wstring out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(L';');
        std::wstring item;
        for (wchar_t c : items[i]) {
            item.push_back(c);
            if (c == L'"') item.push_back(c);
        }
        if (item.find_first_of(L"\";") != std::wstring::npos) item = L"\"" + item + L"\"";
        out += item;
    }
    return out;
}

bool ParseIdCSV(const std::wstring& text, std::vector<std::wstring>& out) {
    if (text.empty()) return true;
    int state = 0;
    bool pendingQuote = false;
    std::wstring item;
    for (wchar_t c : text) {
        if (state == 0) {
            if (c == L';') {
                out.push_back(std::move(item));
                item.clear();
            } else if (c == L'"') {
                state = 1;
            } else {
                item.push_back(c);
            }
        } else {
            if (c == L'"') {
                if (pendingQuote) item.push_back(L'"');
                pendingQuote = !pendingQuote;
            } else if (c == L';' && pendingQuote) {
                out.push_back(std::move(item));
                item.clear();
                pendingQuote = false;
                state = 0;
            } else {
                item.push_back(c);
            }
        }
    }
    if (state == 1 && !pendingQuote) return false;
    out.push_back(std::move(item));
    return true;
}

std::wstring FormatTimeText(const _QhSimpleDateTime& t) {
    wchar_t buffer[96];
    std::swprintf(buffer, sizeof buffer / sizeof buffer[0], L"%04d-%02d-%02d %02d:%02d:%02d.%03d",
                  t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
    return buffer;
}

std::wstring DateTextOf(const std::wstring& timeText) {
    return timeText.substr(0, timeText.find(L' '));
}

}  // namespace qhistroy
