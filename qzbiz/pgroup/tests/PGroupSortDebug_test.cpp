// Sorts random groups and members under libstdc++'s debug mode, which aborts
// when a comparer is not a strict weak ordering. Built only into its own
// executable (see qzbiz/CMakeLists.txt); empty elsewhere.
#ifdef TALVEX_SORT_DEBUG_MAIN

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "qzbiz/pgroup/PersonalGroup.h"

using namespace qzbiz;

// Builds 200 sets of between 20 and 79 groups and members, one set per fixed seed, so a failing
// seed gives the same data when run again. Identities, names and addresses come from very small
// ranges to force many ties, where a comparer that is not strict would show. The exit code is 1 at
// the first set left out of order and 0 when all pass.
int main() {
    const wchar_t* names[] = {L"", L"a", L"b", L"B", L"\u7FA4"};
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed);
        std::vector<std::shared_ptr<CPersonalGroup>> groups;
        std::vector<std::shared_ptr<CPGroupMember>> members;
        const size_t count = 20 + seed % 60;
        for (size_t i = 0; i < count; ++i) {
            auto g = std::make_shared<CPersonalGroup>();
            g->SetIdentity(static_cast<std::int8_t>(rng() % 7));
            g->SetDisplayName(names[rng() % 5]);
            g->SetUri(L"sip:PG" + std::to_wstring(rng() % 9) + L"@d.example");
            // About one entry in 17 is null, so both comparers must also give null pointers a
            // consistent place.
            groups.push_back(rng() % 17 == 0 ? nullptr : g);
            auto m = std::make_shared<CPGroupMember>(1);
            m->m_identity = static_cast<std::int8_t>(rng() % 6);
            m->m_online = rng() % 2;
            m->m_hasService = rng() % 2;
            m->m_displayName = names[rng() % 5];
            m->m_uri = COrvUri(L"sip:" + std::to_wstring(rng() % 9) + L"@d.example");
            members.push_back(rng() % 17 == 0 ? nullptr : m);
        }
        std::sort(groups.begin(), groups.end(), PGroupLess());
        std::sort(members.begin(), members.end(), PGroupMemberLess());
        // Checks the result with the same comparers.
        if (!std::is_sorted(groups.begin(), groups.end(), PGroupLess()) ||
            !std::is_sorted(members.begin(), members.end(), PGroupMemberLess())) {
            std::fprintf(stderr, "seed %u: not sorted\n", seed);
            return 1;
        }
    }
    std::puts("groups and members sorted under debug mode");
    return 0;
}

#endif
