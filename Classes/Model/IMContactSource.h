// What the window-side contact models read from the core: the buddy lists, the contact list
// and one contact's summary or detailed record, as owned copies (the facade's records are
// converted and freed at once, so no model keeps a pointer into the core). The real source
// goes through the client interface with the current agent; tests use a table of their own.
// Main thread.
#pragma once

#include <QImage>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

struct TBuddyCatalog {
    std::vector<int> groups;  // buddy-list ids, as the core orders them
    int zodiac = 0, constellation = 0;
    int handle = 0;
    QString uri, sid, uid, mobileNum, localName, nickname;
    int contactType = 0;
    QString moodPhrase;
    int clientType = 0, mainPresence = 0, presenceRaw = 0;
    QString presenceDescription;
    int relationStatus = 0, blockedHandle = 0;
    uint8_t basicServiceStatus = 0, carrierCategory = 0, carrierStatus = 0;
    int scoreLevel = 0;
    bool isVIP = false, isReceiveSMS = false;
    // The detailed record only.
    int gender = 0, bloodType = 0;
    bool isBirthdayValid = false;
    int birthdayYear = 0, birthdayMonth = 0, birthdayDay = 0;
    QString nation, province, city;
};

struct TContactGroupRecord {
    int id = 0;
    QString name;
};

class IContactSource {
public:
    virtual ~IContactSource() = default;
    virtual std::optional<std::vector<TContactGroupRecord>> groupList() = 0;
    virtual std::optional<std::vector<TBuddyCatalog>> contactList() = 0;
    virtual std::optional<TBuddyCatalog> catalog(int handle) = 0;
    virtual std::optional<TBuddyCatalog> contactInfo(int handle) = 0;
    // The contact's portrait when one is at hand (a null image otherwise).
    virtual QImage portrait(int handle) { return {}; }
};
