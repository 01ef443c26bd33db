// Sorts random contact sets with all three comparers under libstdc++'s debug
// mode, which aborts when a comparer is not a strict weak ordering. Built only
// into its own executable (see qzbiz/CMakeLists.txt); empty elsewhere.
#ifdef TALVEX_SORT_DEBUG_MAIN

#include <algorithm>
#include <cstdio>
#include <random>

#include "qzbiz/core/Contact.h"
#include "qzbiz/core/tests/ContactTestSupport.h"

using namespace qzbiz;

int main() {
    const qzsys::CPcTime now = qzsys::CPcTime::Now();
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed);
        auto contacts = qzbiz::testing::RandomContacts(rng, 40 + seed % 60, now.ToInt64Value());
        std::sort(contacts.begin(), contacts.end(), CContactLess());
        std::sort(contacts.begin(), contacts.end(), CContactPresenceLess());
        std::sort(contacts.begin(), contacts.end(), CContactFrequencyLess{now});
        std::stable_sort(contacts.begin(), contacts.end(), CContactLess());
        if (!std::is_sorted(contacts.begin(), contacts.end(), CContactLess())) {
            std::fprintf(stderr, "seed %u: not sorted\n", seed);
            return 1;
        }
    }
    std::puts("sorted under debug mode");
    return 0;
}

#endif
