/*
 * Copies a contact's catalog into the record, works out which values differ from the last one, and
 * derives the shown name, pinyin keys, search rank, presence icon and status text.
 * setBuddyInfoData is the hub: it compares before it assigns, then rebuilds the names, then the
 * groups. setDetailInfo runs it first and adds the personal fields. The status queries and the
 * search compute their answers from the stored fields, so they are as fresh as the last fill; the
 * search also needs the pinyin keys built there.
 */
#include "Classes/Model/IMBuddyInfo.h"

#include <algorithm>

#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/IMPinyinHandler.h"

namespace {

// The core's texts arrive as strings; an empty one counts as missing.
QString Text(const QString& s) { return s.isEmpty() ? QString() : s; }

bool Same(const QString& a, const QString& b) { return ApplicationUtility::judgeStringEqual(a, b); }

bool In(int v, std::initializer_list<int> set) {
    return std::find(set.begin(), set.end(), v) != set.end();
}

}  // namespace

// A null catalog leaves the whole record as it was, lastChanges included.
void IMBuddyInfo::setBuddyInfoData(const TBuddyCatalog* c) {
    if (!c) return;
    const QString nSid = Text(c->sid), nUid = Text(c->uid), nLocal = Text(c->localName),
                  nNick = Text(c->nickname), nMobile = Text(c->mobileNum),
                  nMood = Text(c->moodPhrase), nDesc = Text(c->presenceDescription);
    // All comparisons must come before the assignments below, or they would compare the new values
    // with themselves. handle and uri are copied without a change bit.
    uint32_t changes = 0;
    if (!Same(sID, nSid)) changes |= kSID;
    if (!Same(uID, nUid)) changes |= kUID;
    if (!Same(localName, nLocal)) changes |= kLocalName;
    if (!Same(nickname, nNick)) changes |= kNickname;
    if (!Same(mobileNum, nMobile)) changes |= kMobileNum;
    if (contactType != c->contactType) changes |= kContactType;
    if (!Same(moodPhrase, nMood)) changes |= kMoodPhrase;
    if (clientType != c->clientType) changes |= kClientType;
    if (mainPresence != c->mainPresence) changes |= kMainPresence;
    if (!Same(presenceDescription, nDesc)) changes |= kPresenceDescription;
    if (blockedHandle != c->blockedHandle) changes |= kBlockedHandle;
    if (scoreLevel != c->scoreLevel) changes |= kScoreLevel;
    if (isVIP != c->isVIP) changes |= kIsVIP;
    if (relationStatus != c->relationStatus) changes |= kRelationStatus;
    if (basicServiceStatus != c->basicServiceStatus) changes |= kBasicServiceStatus;
    if (carrierCategory != c->carrierCategory) changes |= kCarrierCategory;
    if (carrierStatus != c->carrierStatus) changes |= kCarrierStatus;
    if (isReceiveSMS != c->isReceiveSMS) changes |= kIsReceiveSMS;

    sID = nSid;
    handle = c->handle;
    uri = Text(c->uri);
    uID = nUid;
    localName = nLocal;
    nickname = nNick;
    contactType = c->contactType;
    moodPhrase = nMood;
    clientType = c->clientType;
    mainPresence = c->mainPresence;
    presenceDescription = nDesc;
    mobileNum = nMobile;
    blockedHandle = c->blockedHandle;
    basicServiceStatus = c->basicServiceStatus;
    carrierCategory = c->carrierCategory;
    carrierStatus = c->carrierStatus;
    scoreLevel = c->scoreLevel;
    isVIP = c->isVIP;
    isReceiveSMS = c->isReceiveSMS;
    relationStatus = c->relationStatus;

    // The pinyin of nickname and local name has to be rebuilt before the shortcut below copies it;
    // otherwise the shown name would get the keys of the previous catalog.
    buildNamePinYin();
    buildShowName();
    // The shown name is mostly the local name or the nickname, whose pinyin was just built.
    if (showName == localName) {
        // A contact with no name at all also lands here, since showName and localName are then
        // both empty.
        showNamePinYin = localNamePinYin;
        showNameAbbreviationPinYin = localNameAbbreviationPinYin;
    } else if (showName == nickname) {
        showNamePinYin = nicknamePinYin;
        showNameAbbreviationPinYin = nicknameAbbreviationPinYin;
    } else {
        // Reached when the shown name fell back to sID or mobileNum, which have no pinyin of their
        // own to copy.
        buildShowNamePinYin();
    }

    oldBelongToGroups = belongToGroups;
    belongToGroups = c->groups;
    // Order does not count. With distinct ids, equal sizes plus every old id found again means no
    // change: {1, 2} to {2, 1} sets no bit, {1, 2} to {1, 3} does.
    bool sameGroups = oldBelongToGroups.size() == belongToGroups.size();
    for (int g : oldBelongToGroups)
        if (std::find(belongToGroups.begin(), belongToGroups.end(), g) == belongToGroups.end())
            sameGroups = false;
    if (!sameGroups) changes |= kBelongToGroups;
    // Replaced, not accumulated: the bits of one fill must be read before the next fill overwrites
    // them.
    lastChanges = changes;
}

// The personal fields are assigned after the common fill and have no change bits, so lastChanges
// says nothing about them.
void IMBuddyInfo::setDetailInfo(const TBuddyCatalog* info) {
    if (!info) return;
    setBuddyInfoData(info);
    gender = info->gender;
    bloodType = info->bloodType;
    isBirthdayValid = info->isBirthdayValid;
    birthdayYear = info->birthdayYear;
    birthdayMonth = info->birthdayMonth;
    birthdayDay = info->birthdayDay;
    zodiac = info->zodiac;
    constellation = info->constellation;
    nation = Text(info->nation);
    province = Text(info->province);
    city = Text(info->city);
}

// Looks itself up by its own handle, so handle must be set before. When the source has no record,
// all fields stay as they are.
void IMBuddyInfo::getDetailInfo(IContactSource& source) {
    const auto info = source.contactInfo(handle);
    if (info) setDetailInfo(&*info);
}

// The first non-empty text wins, in the order local name, nickname, sID, mobile number. With only
// a nickname and a number set, the nickname is shown.
void IMBuddyInfo::buildShowName() {
    for (const QString* s : {&localName, &nickname, &sID, &mobileNum}) {
        if (!s->isEmpty()) {
            showName = *s;
            return;
        }
    }
    showName = QString("");
}

void IMBuddyInfo::buildNamePinYin() {
    ApplicationUtility::buildPinYinWithName(nickname, &nicknamePinYin, &nicknameAbbreviationPinYin);
    ApplicationUtility::buildPinYinWithName(localName, &localNamePinYin,
                                            &localNameAbbreviationPinYin);
}

void IMBuddyInfo::buildShowNamePinYin() {
    ApplicationUtility::buildPinYinWithName(showName, &showNamePinYin, &showNameAbbreviationPinYin);
}

// Works on the UTF-16 units of showName: one below 128 adds an empty entry, one with a reading
// adds it, one without adds nothing, so the array can be shorter than the name. setBuddyInfoData
// does not call this; it must be called again after showName changes.
void IMBuddyInfo::buildPinyinArray() {
    pinyinArray.clear();
    for (QChar c : showName) {
        if (c.unicode() < 128) {
            pinyinArray << QString("");
            continue;
        }
        const std::wstring p = qzutil::look_up_pinyin(static_cast<wchar_t>(c.unicode()));
        if (!p.empty()) pinyinArray << ApplicationUtility::fromWide(p);
    }
}

// lastChanges is not touched. The next setBuddyInfoData compares with the emptied list, so it sets
// kBelongToGroups only if the catalog lists groups.
void IMBuddyInfo::clearBelongToGroups() {
    oldBelongToGroups = belongToGroups;
    belongToGroups.clear();
}

// Tries the closest kind of match first and, within one kind, the local name before the nickname.
// Going by the local name "Anna" alone, "anna" gives 1, "ann" gives 3 and "nna" gives 5. The names
// are lowered here but the pinyin keys are compared as stored, so they match only where they were
// built in lower case.
int IMBuddyInfo::buddySearchWithSearchWords(const QString& rawWords) const {
    const QString words = rawWords.trimmed().toLower();
    if (words.isEmpty()) return 0;
    const QString local = localName.toLower(), nick = nickname.toLower();
    const QString localKeys[] = {local, localNamePinYin, localNameAbbreviationPinYin};
    const QString nickKeys[] = {nick, nicknamePinYin, nicknameAbbreviationPinYin};
    auto equalsAny = [&](const QString(&keys)[3]) {
        for (const auto& k : keys)
            if (!k.isEmpty() && k == words) return true;
        return false;
    };
    // An empty key needs no test here: words is not empty, so an empty key cannot start with it.
    auto beginsAny = [&](const QString(&keys)[3]) {
        for (const auto& k : keys)
            if (k.startsWith(words)) return true;
        return false;
    };
    // The search starts at index 1 because a hit at 0 was already ranked by beginsAny.
    auto containsAny = [&](const QString(&keys)[3]) {
        for (const auto& k : keys)
            if (k.indexOf(words, 1) > 0) return true;
        return false;
    };
    if (!localName.isEmpty() && equalsAny(localKeys)) return 1;
    if (!nickname.isEmpty() && equalsAny(nickKeys)) return 2;
    if (beginsAny(localKeys)) return 3;
    if (beginsAny(nickKeys)) return 4;
    if (containsAny(localKeys)) return 5;
    if (containsAny(nickKeys)) return 6;
    // Number and sID are tried only from three characters on, so that one or two digits do not
    // match a large part of the list: "13" stops here, "138" goes on.
    if (words.size() >= 3) {
        if (!mobileNum.isEmpty() && mobileNum.startsWith(words)) return 7;
        if (!mobileNum.isEmpty() && mobileNum.indexOf(words, 1) > 0) return 8;
        if (!sID.isEmpty() && sID.startsWith(words)) return 9;
        if (!sID.isEmpty() && sID.indexOf(words, 1) > 0) return 10;
    }
    // A common slip: 候 typed for the surname 侯.
    const QString slip = QString::fromUtf8("候");
    if (words.contains(slip)) {
        QString fixed = words;
        // The recursion ends after one step, as the replaced words no longer contain the
        // character. It runs only when the words as typed matched nothing.
        fixed.replace(slip, QString::fromUtf8("侯"));
        return buddySearchWithSearchWords(fixed);
    }
    return 0;
}

bool IMBuddyInfo::isOnline() const {
    return In(mainPresence, {100, 150, 300, 400, 500, 600, 800, 850});
}

// Presence -1 counts as offline only for a stranger. For other contacts it is neither online nor
// offline, since isOnline does not list it.
bool IMBuddyInfo::isOffline() const {
    return mainPresence == -2 || mainPresence == 0 || (isStranger() && isSMSOnline());
}

// Group id -1 marks a stranger, so the answer follows the last groups stored and turns false after
// clearBelongToGroups.
bool IMBuddyInfo::isStranger() const {
    return std::find(belongToGroups.begin(), belongToGroups.end(), -1) != belongToGroups.end();
}

// Carrier status 2 closes the service for everyone. Otherwise a mobile buddy counts as open even
// with basicServiceStatus 0.
bool IMBuddyInfo::isServiceClosed() const {
    if (carrierStatus == 2) return true;
    if (isMobileBuddy()) return false;
    return basicServiceStatus == 0;
}

bool IMBuddyInfo::isWaitingForAcceptingBuddyRequest() const {
    return !isServiceClosed() && contactType != 3 && relationStatus == 0;
}

bool IMBuddyInfo::isValid() const {
    return (!mobileNum.isEmpty() || !sID.isEmpty()) && !uID.isEmpty();
}

// The order of the tests decides, as earlier ones override later ones. An unblocked buddy with
// contactType 2, relationStatus 1, clientType 0, presence 600, carrierCategory 1 and
// basicServiceStatus 1 passes all the early returns and gives 12 + 1 = 13, the busy PC icon.
int IMBuddyInfo::getStatusImageType() const {
    const bool blocked = blockedHandle != 0;
    const int carrier = carrierCategory != 0 ? 1 : 0;
    if (contactType == 6 || carrierStatus == 2) return 0;
    // This test and the next both return, so everything below can rely on a non-zero
    // basicServiceStatus.
    if (!isMobileBuddy() && basicServiceStatus == 0) return blocked ? 1 : 2;
    if (isMobileBuddy() && basicServiceStatus == 0) {
        if (relationStatus == 1) return blocked ? 3 : 4;
        return blocked ? 5 : 6;
    }
    if (contactType == 5) {
        if (relationStatus != 1) return 27;
        return (blocked ? 25 : 28) + ((mainPresence != -1 && mainPresence != 0) ? 1 : 0);
    }
    if (contactType != 2) {
        if (blocked) return 5;
        return (mainPresence == -1 || mainPresence == 0) ? 0 : 30;
    }
    if (relationStatus != 1) return blocked ? 1 : 6;
    if (mainPresence == -1) return blocked ? 7 : 8;
    if (mainPresence == 0) return blocked ? 1 : 0;
    // An online value in neither list, such as 400, gets the plain online code.
    const bool away = In(mainPresence, {100, 150, 300});
    const bool busy = In(mainPresence, {500, 600, 800, 850});
    if (clientType == 0) {
        if (blocked) return carrier ? 9 : 24;
        return (away ? 14 : busy ? 12 : 10) + carrier;
    }
    if (clientType == 6) return 31;
    if (blocked) return 16 + carrier;
    return (away ? 22 : busy ? 20 : 18) + carrier;
}

// Not const, because a found icon also sets loginMode. Without an icon loginMode keeps its earlier
// value. Codes outside the rows, such as 9, 16 or 30, have no image.
QString IMBuddyInfo::getBuddyStatusImageName() {
    const int type = getStatusImageType();
    if (type > 30) return QString();
    struct {
        int lo, hi;
        const char* name;
        int mode;
    } static const kIcons[] = {
        {8, 8, "buddy_state_sms.png", 2},
        {10, 11, "buddy_state_pc_online.png", 1},
        {12, 13, "buddy_state_pc_busy.png", 1},
        {14, 15, "buddy_state_pc_away.png", 1},
        {18, 19, "buddy_state_mobile_online.png", 0},
        {20, 21, "buddy_state_mobile_busy.png", 0},
        {22, 23, "buddy_state_mobile_away.png", 0},
    };
    for (const auto& icon : kIcons) {
        if (type >= icon.lo && type <= icon.hi) {
            loginMode = icon.mode;
            return QString::fromLatin1(icon.name);
        }
    }
    return QString();
}

QString IMBuddyInfo::getBuddyStatusDescription() const {
    QString text;
    if (carrierStatus == 2 || (basicServiceStatus == 0 && !isMobileBuddy())) {
        text = contactType == 3 ? QString("") : QString::fromUtf8("Talvex服务已关闭");
    } else if (contactType == 3) {
        text = QString("");
    } else if (relationStatus == 0) {
        text = QString::fromUtf8("等待对方同意添加为好友");
    } else if (relationStatus == 2) {
        text = QString::fromUtf8("对方已拒绝");
    } else {
        text = QString("");
    }
    // The web text only fills a gap: a request still waiting for an answer keeps its own text even
    // with clientType 6.
    if (text.isEmpty() && clientType == 6) text = QString::fromUtf8("网页版Talvex在线");
    return text;
}
