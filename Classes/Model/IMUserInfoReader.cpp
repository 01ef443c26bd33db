#include "Classes/Model/IMUserInfoReader.h"

#include "Classes/Controller/IMNotificationCenter.h"

namespace {
void Post(const char* name) {
    IMNotificationCenter::defaultCenter().postNotification(QString::fromLatin1(name));
}
QString OrNull(const QString& s) { return s.isEmpty() ? QString() : s; }
}  // namespace

IMUserInfoReader* IMUserInfoReader::getUserInfoReader() {
    static IMUserInfoReader* reader = new IMUserInfoReader;
    return reader;
}

bool IMUserInfoReader::signedIn() const {
    const int state = m_loginState ? m_loginState() : 0;
    return state == 4 || state == 8;
}

int IMUserInfoReader::getUserLoginStatus() {
    const std::optional<int> p = m_source ? m_source->presence() : std::nullopt;
    if (!p) return 0;
    if ((*p == -2 || *p == 0) && !signedIn()) return -2;
    return *p;
}

bool IMUserInfoReader::isOffline() const {
    return (loginStatus == -2 || loginStatus == 0) && !signedIn();
}

void IMUserInfoReader::getUserInfo() {
    loginStatus = getUserLoginStatus();
    const auto r = m_source ? m_source->personalInfo() : std::nullopt;
    if (!r) return;
    userID = r->uniqueId;
    nickname = OrNull(r->nickname);
    moodPhrase = r->moodPhrase.isNull() ? QString("") : r->moodPhrase;
    carrierStatus = r->carrierStatus;
    carrierCategory = r->carrierCategory;
    vipLevel = r->vipLevel;
    talvexID = r->sid;
    mobileNum = r->mobileNo;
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
    portraitImage = QImage();
    loginStatus = -2;
}

void IMUserInfoReader::updateUserInfo(uint8_t flags) {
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

void IMUserInfoReader::updateUserPresence(int index) {
    static const int kPresence[] = {400, 600, 100, 0, -2};
    if (index < 0 || index > 4 || !m_source) return;
    m_source->changePresence(kPresence[index], [this](int result) {
        updateUserLoginStatus();
        if (result != 0)
            IMNotificationCenter::defaultCenter().postNotification(
                "update user status result", QString::fromUtf8("更新个人状态失败！"));
    });
}
