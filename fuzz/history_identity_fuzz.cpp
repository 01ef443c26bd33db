// Identity texts and id lists come from history files any program may have
// written. The input is read as UTF-16 units (two bytes each, so NULs and
// lone surrogates come too). The row check must agree with the row parser on
// the text as the row reader sees it (up to its first NUL), in UTF-16 units
// and in UTF-8 bytes alike; what parses must be written back by the store's
// own writer to a text that parses to the same pairs; an id list must parse
// without harm and, written back, read as the same items.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qhlib/HistoryRecords.h"
#include "qzsys/TxtUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qhistroy;
    std::u16string units;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        units.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    std::wstring text;
    for (char16_t u : units) {
        if (u == 0) break;
        text.push_back(static_cast<wchar_t>(u));
    }

    std::vector<std::pair<std::wstring, std::wstring>> pairs = {{L"old", L"pair"}};
    const bool parses = ParseIdentify(text, pairs);
    if (!parses && !pairs.empty()) std::abort();
    if (IdentityTextParses(units.data(), units.size()) != parses) std::abort();
    const std::string utf8 = qzsys::txtutil::convert_wcs_to_utf8(text);
    if (IdentityTextParses(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size()) !=
        parses)
        std::abort();
    if (parses) {
        if (pairs.size() < 2 ||
            pairs.front() != std::make_pair<std::wstring, std::wstring>(L"old", L"pair"))
            std::abort();
        pairs.erase(pairs.begin());
        std::vector<ParticipantPtr> participants;
        for (const auto& [name, id] : pairs) {
            auto p = std::make_shared<_Participant>();
            p->name = name;
            p->id = id;
            participants.push_back(std::move(p));
        }
        std::vector<std::pair<std::wstring, std::wstring>> again;
        if (!ParseIdentify(ToIdentifyList(participants), again) || again != pairs) std::abort();
    }

    std::vector<std::wstring> items;
    if (ParseIdCSV(text, items)) {
        // The empty text is the empty list, so a list of one empty item is
        // written as the empty list.
        const std::vector<std::wstring> expected =
            items == std::vector<std::wstring>{L""} ? std::vector<std::wstring>{} : items;
        std::vector<std::wstring> again;
        if (!ParseIdCSV(GenerateIdCSV(items), again) || again != expected) std::abort();
    }
    return 0;
}
