// The contact list of a large account: building a collection of 5,000
// contacts from list records, the lookups the sign-in makes once per contact,
// and the three orderings of the contact list.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qzbiz/core/ContactCollection.h"

namespace {

using qzbiz::CContact;
using qzbiz::CContactCollection;

// Times the contact collection on one shared set of 5,000 generated records. Records() makes the
// set once, Fill() loads it into a collection, and the benchmarks time either that load or work on
// a collection filled before the clock starts. LookupAll and SortAll hold the common loops, taking
// the lookup or the ordering as a parameter. Items processed is passes times operations per pass,
// so rates compare per contact and not per pass.
constexpr int kContacts = 5000;

// One entry of the contact list as the registration answer carries it.
struct ContactRecord {
    std::wstring uri;
    std::wstring userId;
    std::wstring mobileNo;
    std::wstring name;
    int presence;
    int relation;
    // Holds the integer form that CPcTime::ToInt64Value gives and Fill() turns back with
    // FromInt64Value; two records in three or so keep 0.
    int64_t lastChat;
    double frequency;
};

// Builds the records on the first call and returns the same vector afterwards, so references into
// it stay valid for the whole run.
const std::vector<ContactRecord>& Records() {
    static const std::vector<ContactRecord> records = [] {
        // The fixed seed repeats the same draws in every run. Some draws happen only when the one
        // before allows it, so adding or reordering one changes all later values.
        std::mt19937 rng(5000);
        const int64_t now = qzsys::CPcTime::Now().ToInt64Value();
        static const int presences[] = {-1, 0, 100, 400, 600, 850};
        std::vector<ContactRecord> out;
        for (int i = 0; i < kContacts; ++i) {
            const std::wstring sid = std::to_wstring(700000000 + i * 7);
            ContactRecord r;
            r.uri = L"sip:" + sid + L"@corvane.net;p=" + std::to_wstring(i % 97);
            r.userId = std::to_wstring(100000000 + i * 13);
            // The LL suffix is needed because the sum does not fit in 32 bits.
            r.mobileNo = std::to_wstring(13800000000LL + i * 31);
            r.name = L"contact " + std::to_wstring(rng() % 1000);
            r.presence = presences[rng() % 6];
            r.relation = rng() % 10 == 0 ? 0 : 1;
            r.lastChat = rng() % 3 == 0 ? now - int64_t(rng() % (72 * 3600)) * 1000000 : 0;
            r.frequency = rng() % 2 ? double(rng() % 50) : 0.0;
            out.push_back(r);
        }
        return out;
    }();
    return records;
}

// Every record ends up in the collection under its URI and id, which the benchmarks rely on when
// they use a lookup's result.
void Fill(CContactCollection& collection) {
    for (const ContactRecord& r : Records()) {
        // The merge asks for an existing entry first, as a reload does.
        auto contact = collection.FindContactByUri(r.uri);
        if (!contact) {
            contact = std::make_shared<CContact>();
            contact->SetUri(r.uri);
            contact->SetInternalId(r.userId);
            contact->SetContactType(qzbiz::CONTACT_TYPE_BUDDY);
            contact->SetRelationStatus(r.relation);
            collection.Add(contact);
        }
        // These fields are set after Add, so a lookup by mobile number can succeed only if the
        // collection follows changes to contacts it already holds.
        contact->SetMobileNo(r.mobileNo);
        contact->SetName(r.name);
        contact->SetPresence(r.presence);
        contact->SetLastChatTime(qzsys::CPcTime::FromInt64Value(r.lastChat));
        contact->SetContactFrequency(r.frequency);
    }
}

void BM_BuildCollection(benchmark::State& state) {
    for (auto _ : state) {
        // Created inside the loop so that each pass starts empty; its destruction is timed too.
        CContactCollection collection;
        Fill(collection);
        benchmark::DoNotOptimize(collection.GetContactsCount());
    }
    state.SetItemsProcessed(state.iterations() * kContacts);
}
BENCHMARK(BM_BuildCollection)->Unit(benchmark::kMicrosecond);

template <class Find>
void LookupAll(benchmark::State& state, Find find) {
    CContactCollection collection;
    Fill(collection);
    for (auto _ : state) {
        for (const ContactRecord& r : Records()) {
            benchmark::DoNotOptimize(find(collection, r));
        }
    }
    state.SetItemsProcessed(state.iterations() * kContacts);
}

void BM_FindAllByUri(benchmark::State& state) {
    LookupAll(state, [](CContactCollection& c, const ContactRecord& r) {
        return c.FindContactByUri(r.uri);
    });
}
BENCHMARK(BM_FindAllByUri)->Unit(benchmark::kMicrosecond);

void BM_FindAllById(benchmark::State& state) {
    LookupAll(state, [](CContactCollection& c, const ContactRecord& r) {
        return c.FindContactById(r.userId);
    });
}
BENCHMARK(BM_FindAllById)->Unit(benchmark::kMicrosecond);

void BM_FindAllByMobileNo(benchmark::State& state) {
    LookupAll(state, [](CContactCollection& c, const ContactRecord& r) {
        return c.FindContactByMobileNo(r.mobileNo);
    });
}
BENCHMARK(BM_FindAllByMobileNo)->Unit(benchmark::kMicrosecond);

// A change notification per contact: look up, change a key, look up again.
void BM_LookupChangeLookup(benchmark::State& state) {
    CContactCollection collection;
    Fill(collection);
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (const ContactRecord& r : Records()) {
            auto contact = collection.FindContactById(r.userId);
            // The suffix alternates so that every pass really changes the key: 13800000000 becomes
            // 138000000001 in round 1 and 138000000000 in round 2.
            contact->SetMobileNo(r.mobileNo + std::to_wstring(round % 2));
            benchmark::DoNotOptimize(collection.FindContactByMobileNo(contact->GetMobileNo()));
        }
    }
    state.SetItemsProcessed(state.iterations() * kContacts);
}
BENCHMARK(BM_LookupChangeLookup)->Unit(benchmark::kMicrosecond);

void BM_FindOrCreateStrangers(benchmark::State& state) {
    // Shared by all passes, so whatever the first pass adds is still there for the later ones.
    CContactCollection collection;
    Fill(collection);
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            benchmark::DoNotOptimize(
                collection.FindOrCreateContact(L"sip:" + std::to_wstring(900000000 + i)));
        }
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_FindOrCreateStrangers)->Unit(benchmark::kMicrosecond);

// Less must be a strict weak ordering, as std::sort requires, and must return false for equal
// contacts: presence has just six values here, so ties are common.
template <class Less>
void SortAll(benchmark::State& state, Less less) {
    CContactCollection collection;
    Fill(collection);
    const std::vector<std::shared_ptr<CContact>> contacts(collection.GetContacts().begin(),
                                                          collection.GetContacts().end());
    for (auto _ : state) {
        // Each pass sorts a fresh copy, because sorting an already ordered vector would measure
        // something else. The copying of the shared pointers is part of the time.
        auto sorted = contacts;
        std::sort(sorted.begin(), sorted.end(), less);
        benchmark::DoNotOptimize(sorted.front());
    }
    state.SetItemsProcessed(state.iterations() * kContacts);
}

void BM_SortByRank(benchmark::State& state) { SortAll(state, qzbiz::CContactLess()); }
BENCHMARK(BM_SortByRank)->Unit(benchmark::kMicrosecond);

void BM_SortByPresence(benchmark::State& state) { SortAll(state, qzbiz::CContactPresenceLess()); }
BENCHMARK(BM_SortByPresence)->Unit(benchmark::kMicrosecond);

void BM_SortByFrequency(benchmark::State& state) { SortAll(state, qzbiz::CContactFrequencyLess()); }
BENCHMARK(BM_SortByFrequency)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
