// Builders of contacts for the business model tests.
#pragma once

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qzbiz/core/Contact.h"

namespace qzbiz::testing {

// Tests fill this aggregate by position, as in {L"sip:1@d", 2, 1, 1, 400, CLIENT_TYPE_PC, 1, L"vip
// pc"}, so the field order is part of its interface. Swapping two of the int fields would still
// compile and quietly change what those tests build.
struct ContactSpec {
    std::wstring uri = L"sip:1@d";
    int type = CONTACT_TYPE_BUDDY;
    int relation = RELATION_ESTABLISHED;
    int provision = 1;
    int presence = 400;
    int clientType = CLIENT_TYPE_PC;
    int vip = -1;
    std::wstring name;
};

inline std::shared_ptr<CContact> MakeContact(const ContactSpec& spec) {
    auto contact = std::make_shared<CContact>();
    contact->SetUri(spec.uri);
    contact->SetContactType(spec.type);
    contact->SetRelationStatus(spec.relation);
    contact->SetProvision(spec.provision);
    contact->GetPresence().SetMainPresence(spec.presence);
    contact->GetPresence().SetClientType(spec.clientType);
    contact->SetVipLevel(spec.vip);
    // An empty name skips SetName, so such a contact keeps the name state it was constructed with.
    if (!spec.name.empty()) contact->SetName(spec.name);
    return contact;
}

// Contacts spread over every value the comparers look at, with few distinct
// names, times and frequencies so that ties are common.
inline std::vector<std::shared_ptr<CContact>> RandomContacts(std::mt19937& rng, size_t count,
                                                             int64_t now) {
    static const int presences[] = {-2, -1, 0, 1, 100, 400, 600, 850};
    static const int relations[] = {0, 1, 2, 3};
    static const int types[] = {0, 2, 3, 4, 5, 6};
    static const int64_t hour = 3600LL * 1000000;
    // The entries of 23, 24 and 25 hours sit on both sides of the one-day limit in the frequency
    // order and exactly on it. The -1 is no age but a mark for a contact without a chat.
    static const int64_t ages[] = {-1, 0, 1 * hour, 23 * hour, 24 * hour, 25 * hour, 72 * hour};
    auto pick = [&](const auto& values) {
        // Taking the array by const reference keeps its array type, so the sizeof division gives
        // the element count. A pointer would give a wrong count.
        return values[rng() % (sizeof(values) / sizeof(values[0]))];
    };
    std::vector<std::shared_ptr<CContact>> contacts;
    for (size_t i = 0; i < count; ++i) {
        ContactSpec spec;
        // Only 50 addresses exist, so a set of more than 50 contacts must repeat some.
        spec.uri = L"sip:" + std::to_wstring(rng() % 50 + 1) + L"@d";
        spec.type = pick(types);
        spec.relation = pick(relations);
        spec.provision = rng() % 4 == 0 ? 0 : 1;
        spec.presence = pick(presences);
        spec.clientType = rng() % 3 == 0 ? CLIENT_TYPE_SMARTPHONE : CLIENT_TYPE_PC;
        spec.vip = rng() % 3 == 0 ? 1 : -1;
        spec.name = std::wstring(1, static_cast<wchar_t>(L'a' + rng() % 4));
        auto contact = MakeContact(spec);
        const int64_t age = pick(ages);
        // For the mark -1 the last chat time stays null, as in a new contact.
        if (age >= 0) {
            contact->SetLastChatTime(qzsys::CPcTime::FromInt64Value(now - age));
        }
        // About two thirds of the contacts end up with frequency 0: half directly, and a third of
        // the rest through the second draw.
        contact->SetContactFrequency(rng() % 2 ? 0.0 : double(rng() % 3));
        contacts.push_back(contact);
    }
    return contacts;
}

}  // namespace qzbiz::testing
