/*
 * Keeps the windows' copy of the signed-in user's own record and sends their edits to the source.
 * getUserInfo and getDetailUserInfo copy the record into plain fields without a notification of
 * their own, while the argument-free update methods re-read one value and post that it changed. An
 * edit travels the other way: it goes out through the source, and its completion re-reads the
 * fields concerned, so they show what the source holds and not what was typed. The login status is
 * worked out from two inputs, the source's presence and the login state provider.
 */
#include "Classes/Model/IMUserInfoReader.h"

#include "Classes/Model/CPortraitController.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/IMNotificationCenter.h"

namespace {
void Post(const char* name) {
    IMNotificationCenter::defaultCenter().postNotification(QString::fromLatin1(name));
}
// Folds an empty text into a null one, so that a missing nickname has one form; userNickname turns
// it back into an empty string.
QString OrNull(const QString& s) { return s.isEmpty() ? QString() : s; }
}  // namespace

IMUserInfoReader* IMUserInfoReader::getUserInfoReader() {
    // Held by a plain static pointer, so no destructor runs at exit; the callbacks below capture
    // this and count on the reader still being there.
    static IMUserInfoReader* reader = new IMUserInfoReader;
    return reader;
}

bool IMUserInfoReader::signedIn() const {
    // With no provider set the state counts as 0, which is not signed in.
    const int state = m_loginState ? m_loginState() : 0;
    return state == 4 || state == 8;
}

int IMUserInfoReader::getUserLoginStatus() {
    const std::optional<int> p = m_source ? m_source->presence() : std::nullopt;
    if (!p) return 0;
    // A presence of 0 is ambiguous, so the login state decides: 0 with login state 4 stays 0,
    // while 0 with login state 1 becomes -2. No presence at all has already answered 0 above.
    if ((*p == -2 || *p == 0) && !signedIn()) return -2;
    return *p;
}

bool IMUserInfoReader::isOffline() const {
    // Pairs the stored loginStatus with the login state asked for at this moment, so a stored 0
    // stops counting as offline once the provider answers 4, even before a reload.
    return (loginStatus == -2 || loginStatus == 0) && !signedIn();
}

namespace {
QImage Image(const Portrait_Info& p) {
    return ApplicationUtility::getImageFromBytes(p.bytes.constData(),
                                                 static_cast<uint32_t>(p.bytes.size()));
}
}  // namespace

void IMUserInfoReader::getUserInfo() {
    loginStatus = getUserLoginStatus();
    const auto r = m_source ? m_source->personalInfo() : std::nullopt;
    // Without a record the earlier texts and portrait stay; the login status above has been
    // refreshed all the same.
    if (!r) return;
    userID = r->uniqueId;
    nickname = OrNull(r->nickname);
    moodPhrase = r->moodPhrase.isNull() ? QString("") : r->moodPhrase;
    carrierStatus = r->carrierStatus;
    carrierCategory = r->carrierCategory;
    vipLevel = r->vipLevel;
    talvexID = r->sid;
    mobileNum = r->mobileNo;
    // The portrait the core holds now (none: the windows draw one), and each newer one as it
    // arrives, through one subscription for the reader's life.
    CPortraitController* portraits = CPortraitController::GetInstance();
    Portrait_Info now;
    // A non-zero m_portraitWatch means the subscription exists already; subscribing again on each
    // reload would announce every new portrait several times.
    if (m_portraitWatch)
        portraits->StartLoadUserPortrait(now);
    else
        portraits->StartLoadUserPortrait(
            now,
            [this](const Portrait_Info& p) {
                const QImage image = Image(p);
                // Bytes that give no image are dropped, so the portrait shown so far stays.
                if (!image.isNull()) updateUserPortraitImage(image);
            },
            &m_portraitWatch);
    // A checksum of 0 means that no portrait is held, and the null image tells the windows so.
    portraitImage = now.checksum != 0 ? Image(now) : QImage();
}

void IMUserInfoReader::getDetailUserInfo() {
    const auto r = m_source ? m_source->personalInfo() : std::nullopt;
    if (!r) return;
    gender = r->gender;
    isBirthdayValid = r->isBirthdayValid;
    birthdayYear = r->birthdayYear;
    birthdayMonth = r->birthdayMonth;
    birthdayDay = r->birthdayDay;
    bloodType = r->bloodType;
    nation = r->nation;
    province = r->province;
    city = r->city;
    credits = r->credits;
    experienceCount = r->experienceCount;
    experienceLevel = r->experienceLevel;
}

void IMUserInfoReader::clearUserData() {
    userID = talvexID = mobileNum = nation = province = city = nickname = moodPhrase = QString();
    // The last built address carries the user's number, and spaceURL would go on answering it for
    // the next user.
    m_spaceURL.clear();
    portraitImage = QImage();
    loginStatus = -2;
}

void IMUserInfoReader::updateUserInfo(uint8_t flags) {
    // The bits are independent: flags of 5 re-reads the login status and the mood phrase and posts
    // two notifications.
    if (flags & 0x1) updateUserLoginStatus();
    if (flags & 0x2) updateUserNickname();
    if (flags & 0x4) updateUserMoodPhrase();
}

void IMUserInfoReader::updateUserLoginStatus() {
    loginStatus = getUserLoginStatus();
    Post("user login status changed");
}

void IMUserInfoReader::updateUserNickname() {
    const auto r = m_source ? m_source->personalInfo() : std::nullopt;
    // Unlike getUserInfo, a missing record clears the name here.
    nickname = r ? OrNull(r->nickname) : QString();
    Post("user nickname changed");
}

void IMUserInfoReader::updateUserMoodPhrase() {
    const auto r = m_source ? m_source->personalInfo() : std::nullopt;
    moodPhrase = (r && !r->moodPhrase.isEmpty()) ? r->moodPhrase : QString("");
    Post("user mood phrase changed");
}

void IMUserInfoReader::updateUserPortraitImage(const QImage& image) {
    portraitImage = image;
    Post("portrait changed");
}

namespace {
void PostError(const char* text) {
    IMNotificationCenter::defaultCenter().postNotification("buddy error string",
                                                           QString::fromUtf8(text));
}
// The service refuses a text with words it does not accept.
constexpr int kRefusedText = 20012406;
}  // namespace

void IMUserInfoReader::updateUserMoodPhrase(const QString& text) {
    // Null and empty are kept apart: a null text against an empty stored phrase does not count as
    // unchanged and is sent as an empty phrase.
    if (text.isNull() ? moodPhrase.isNull() : (!moodPhrase.isNull() && text == moodPhrase)) return;
    if (!m_source) return;
    TProfileChange change;
    change.moodPhrase = text.isNull() ? QString("") : text;
    auto done = [this](int result) {
        updateUserMoodPhrase();
        if (result == kRefusedText)
            PostError("输入有误，请重新输入！");
        else if (result != 0)
            PostError("更新心情短语失败!");
    };
    const int rc = m_source->setPersonalInfo(change, done);
    // A positive code is a refusal, for which the source does not run done itself, so it is run
    // here to re-read the phrase and show the error.
    if (rc > 0) done(rc);
}

void IMUserInfoReader::modifyUserInfo(const QString& newNickname, const QString& newMood,
                                      int newGender, bool isModifyBirthday, int year, int month,
                                      int day, int newBloodType, int zodiac, int constellation) {
    const bool sameNickname = newNickname == userNickname();
    const bool sameMood = newMood == userMoodPhrase();
    // The zodiac and the constellation follow the birthday; alone they send nothing.
    if (sameNickname && sameMood && !isModifyBirthday && newGender == gender &&
        newBloodType == bloodType)
        return;
    // Only what differs is set: with just the nickname changed, the mood phrase, gender and blood
    // type stay unset and keep the profile's values.
    TProfileChange change;
    if (!sameNickname) change.nickname = newNickname;
    if (!sameMood) change.moodPhrase = newMood;
    if (newGender != gender) change.gender = newGender;
    if (newBloodType != bloodType) change.bloodType = newBloodType;
    change.birthday = isModifyBirthday;
    change.year = year;
    change.month = month;
    change.day = day;
    change.lunar = true;
    change.zodiac = zodiac;
    change.constellation = constellation;
    auto done = [this](int result) {
        // Re-read on failure too, so the windows fall back to the values the source still holds.
        updateUserNickname();
        updateUserMoodPhrase();
        if (result == kRefusedText)
            PostError("输入有误，请重新输入！");
        else if (result != 0)
            PostError("更新个人信息失败!");
    };
    // A missing source is treated like a missing profile: nothing was sent, done will not run, and
    // the error is posted directly.
    const int rc = m_source ? m_source->setPersonalInfo(change, done) : -1;
    if (rc < 0)
        PostError("更新个人信息失败!");
    else if (rc > 0)
        done(rc);
}

void IMUserInfoReader::modifyGlobalPermission(const int (*values)[7]) {
    if (!values || !m_source) {
        PostError("更新个人权限信息失败。");
        return;
    }
    // The array is passed by reference with its length in the type, so the null check above has to
    // come before this dereference.
    const int rc = m_source->setPermissions(*values, [](int result) {
        if (result != 0) PostError("更新个人权限信息失败。");
    });
    if (rc != 0) PostError("更新个人权限信息失败。");
}

QString IMUserInfoReader::spaceURL() {
    const QString url = m_source ? m_source->ssiRedirectUrl(1006) : QString();
    // Both parts are needed to build the address: a number of 123 appends "&sid=123". If either is
    // empty, the last address built is answered.
    if (!url.isEmpty() && !talvexID.isEmpty()) m_spaceURL = url + "&sid=" + talvexID;
    return m_spaceURL;
}

void IMUserInfoReader::updateUserPresence(int index) {
    // The order is that of the presence menu, so index 1 asks for 600; the range check below must
    // follow the table's length.
    static const int kPresence[] = {400, 600, 100, 0, -2};
    if (index < 0 || index > 4 || !m_source) return;
    m_source->changePresence(kPresence[index], [this](int result) {
        // Read back whatever the result, so a refused change puts the windows back to the actual
        // presence.
        updateUserLoginStatus();
        if (result != 0)
            IMNotificationCenter::defaultCenter().postNotification(
                "update user status result", QString::fromUtf8("更新个人状态失败！"));
    });
}
