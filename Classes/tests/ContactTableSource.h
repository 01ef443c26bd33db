// A contact source over in-memory tables, for the tests of the contact models and the windows
// over them: what the tables hold is what the reader sees, nothing else.
#pragma once

#include <QString>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "Classes/Model/IMContactSource.h"

namespace shelltest {

// A friend in good standing with the fields the contact tree reads.
inline TBuddyCatalog TableBuddy(int handle, const char* local, std::vector<int> groups = {},
                                int presence = 400) {
    TBuddyCatalog c;
    c.handle = handle;
    c.localName = QString::fromUtf8(local);
    c.sid = QString::number(100000 + handle);
    c.uid = QString::number(handle);
    c.groups = std::move(groups);
    c.contactType = 2;
    c.relationStatus = 1;
    c.basicServiceStatus = 1;
    c.mainPresence = presence;
    return c;
}

class CTableSource : public IContactSource {
public:
    std::optional<std::vector<TContactGroupRecord>> groupList() override { return groups; }
    std::optional<std::vector<TBuddyCatalog>> contactList() override {
        std::vector<TBuddyCatalog> out;
        for (const auto& [h, c] : contacts) out.push_back(c);
        return out;
    }
    std::optional<TBuddyCatalog> catalog(int h) override {
        auto it = contacts.find(h);
        if (it == contacts.end()) return std::nullopt;
        return it->second;
    }
    std::optional<TBuddyCatalog> contactInfo(int h) override { return catalog(h); }
    std::vector<TContactGroupRecord> groups;
    std::map<int, TBuddyCatalog> contacts;
};

}  // namespace shelltest
