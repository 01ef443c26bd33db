// The window side's record of one contact: the values of its catalog, its display name and
// pinyin keys, how it ranks in a search, which presence icon and text it shows, and its
// portrait. Main thread.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "Classes/Model/IMContactSource.h"

class IMBuddyInfo {
public:
    // Change bits of lastChanges, rebuilt by every setBuddyInfoData.
    enum EChange : uint32_t {
        kSID = 0x1,
        kUID = 0x2,
        kLocalName = 0x4,
        kNickname = 0x8,
        kMobileNum = 0x10,
        kContactType = 0x20,
        kMoodPhrase = 0x40,
        kClientType = 0x80,
        kMainPresence = 0x100,
        kPresenceDescription = 0x200,
        kBlockedHandle = 0x400,
        kScoreLevel = 0x800,
        kIsVIP = 0x1000,
        kRelationStatus = 0x2000,
        kBelongToGroups = 0x4000,
        kBasicServiceStatus = 0x8000,
        kCarrierCategory = 0x10000,
        kCarrierStatus = 0x20000,
        kIsReceiveSMS = 0x40000,
    };

    void setBuddyInfoData(const TBuddyCatalog* catalog);
    // Fills from the detailed record, then the personal fields; nothing without a record.
    void setDetailInfo(const TBuddyCatalog* info);
    void getDetailInfo(IContactSource& source);

    void buildShowName();
    void buildNamePinYin();
    void buildShowNamePinYin();
    void buildPinyinArray();
    void clearBelongToGroups();

    // 0 for no match, else 1 (best) to 10.
    int buddySearchWithSearchWords(const QString& words) const;
    int getStatusImageType() const;
    // The icon's image name ("" for none) and the login mode it implies.
    QString getBuddyStatusImageName();
    QString getBuddyStatusDescription() const;

    bool isOnline() const;
    bool isSMSOnline() const { return mainPresence == -1; }
    bool isOffline() const;
    bool isStranger() const;
    bool isInBlacklist() const { return blockedHandle != 0; }
    bool isRefuseBuddy() const { return relationStatus == 2; }
    bool isWebLogin() const { return clientType == 6; }
    bool isSmartPhoneLogin() const { return clientType == 1; }
    bool isCorvaneUser() const { return carrierCategory == 1 || carrierCategory == 2; }
    bool isNotCorvaneUser() const { return carrierCategory == 0; }
    bool isServiceClosed() const;
    bool isWaitingForAcceptingBuddyRequest() const;
    bool isValid() const;
    bool isMobileBuddy() const { return contactType == 2 && !mobileNum.isEmpty(); }

    void setPortraitImage(const QImage& image, int checksum = 0) {
        portraitImage = image;
        portraitChecksum = checksum;
    }
    void releasePortraitImage() { setPortraitImage(QImage()); }

    QString showName, showNamePinYin, showNameAbbreviationPinYin;
    QString uri, uID, sID;
    QString localName, localNamePinYin, localNameAbbreviationPinYin;
    QString nickname, nicknamePinYin, nicknameAbbreviationPinYin;
    QString mobileNum, moodPhrase, presenceDescription;
    int scoreLevel = 0;
    bool isVIP = false, isReceiveSMS = false;
    uint32_t lastChanges = 0;
    int handle = 0, contactType = 0, clientType = 0, mainPresence = 0, blockedHandle = 0;
    uint8_t basicServiceStatus = 0, carrierCategory = 0, carrierStatus = 0;
    int relationStatus = 0;
    QImage portraitImage;
    int portraitChecksum = 0;  // of the portrait that arrived last; 0 for one loaded otherwise
    int gender = 0, bloodType = 0;
    bool isBirthdayValid = false;
    int birthdayYear = 0, birthdayMonth = 0, birthdayDay = 0, zodiac = 0, constellation = 0;
    QString nation, province, city;
    std::vector<int> belongToGroups, oldBelongToGroups;
    QStringList pinyinArray;
    int loginMode = 0;
};
