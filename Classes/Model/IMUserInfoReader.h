// The window side's model of the signed-in user: identity, names, mood phrase, portrait, VIP
// level, carrier state, personal details and the own presence as the windows see it. It
// reloads from its source (the client interface for the current agent) when told, and
// announces changes on the notification centre. Single instance, main thread.
#pragma once

#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

struct TUserInfoRecord {
    QString uniqueId, sid, mobileNo, nickname, moodPhrase;
    int vipLevel = 0;
    uint8_t carrierCategory = 0, carrierStatus = 0;
    int gender = 0, bloodType = 0;
    bool isBirthdayValid = false;
    int birthdayYear = 0, birthdayMonth = 0, birthdayDay = 0;
    QString nation, province, city;
    int credits = 0, experienceLevel = 0, experienceCount = 0;
};

// The own-profile fields a change sends; an unset field keeps the profile's value.
struct TProfileChange {
    std::optional<QString> nickname, moodPhrase;
    std::optional<int> gender, bloodType;
    bool birthday = false;  // year, month and day are sent, with the date marked valid
    int year = 0, month = 0, day = 0;
    bool lunar = false;  // the zodiac and constellation are sent (a whole profile edit)
    int zodiac = 0, constellation = 0;
};

class IUserInfoSource {
public:
    virtual ~IUserInfoSource() = default;
    virtual std::optional<TUserInfoRecord> personalInfo() = 0;
    // The own main presence; nothing without a session.
    virtual std::optional<int> presence() = 0;
    // Asks the core to change the own presence; `done` runs once on the main thread with the
    // result, and only while the agent that asked is still the current one. Answers whether
    // the request was started.
    virtual bool changePresence(int value, std::function<void(int result)> done) { return false; }
    // Sends the change over the current profile: -1 when there is no profile (nothing sent),
    // 0 when sent (`done` then runs once on the main thread with the result), else the
    // interface's refusal.
    virtual int setPersonalInfo(const TProfileChange& change, std::function<void(int)> done) {
        return -1;
    }
    // The seven privacy values (birthday, phone, email, business, voice, contact, buddy), as
    // setPersonalInfo answers.
    virtual int setPermissions(const int (&values)[7], std::function<void(int)> done) { return -1; }
    // The single-sign-on address of a page kind, empty when the interface has none.
    virtual QString ssiRedirectUrl(int kind) { return {}; }
};

class IMUserInfoReader {
public:
    static IMUserInfoReader* getUserInfoReader();
    IMUserInfoReader(const IMUserInfoReader&) = delete;
    IMUserInfoReader& operator=(const IMUserInfoReader&) = delete;

    void setSource(IUserInfoSource* source) { m_source = source; }
    // The client login state (4 connected, 8 signing in again count as signed in).
    void setLoginStateProvider(std::function<int()> state) { m_loginState = std::move(state); }

    void initializeReader() { loginStatus = -2; }
    void getUserInfo();
    void getDetailUserInfo();
    void clearUserData();
    void updateUserInfo(uint8_t flags);
    void updateUserLoginStatus();
    void updateUserNickname();
    void updateUserMoodPhrase();
    void updateUserPortraitImage(const QImage& image);
    int getUserLoginStatus();
    // Index 0..4 of the presence menu: 400, 600, 100, 0, -2.
    void updateUserPresence(int index);
    // Own-profile edits; failures are announced as "buddy error string".
    void updateUserMoodPhrase(const QString& text);
    void modifyUserInfo(const QString& nickname, const QString& moodPhrase, int gender,
                        bool isModifyBirthday, int year, int month, int day, int bloodType,
                        int zodiac, int constellation);
    // values: the seven privacy values, or null (which fails at once).
    void modifyGlobalPermission(const int (*values)[7]);
    // The user's space page with the service number; the last one built when none is given.
    QString spaceURL();
    bool isOffline() const;
    bool isUserMobileNumSuspended() const { return carrierCategory != 0 && carrierStatus == 1; }
    bool isVIP() const { return vipLevel >= 50 && vipLevel <= 52; }
    QString userNickname() const { return nickname.isNull() ? QString("") : nickname; }
    QString userMoodPhrase() const { return moodPhrase.isNull() ? QString("") : moodPhrase; }

    QString userID, talvexID, mobileNum, nickname, moodPhrase;
    QImage portraitImage;
    int vipLevel = 0, gender = 0;
    bool isBirthdayValid = false;
    int birthdayYear = 0, birthdayMonth = 0, birthdayDay = 0;
    int bloodType = 0;
    QString nation, province, city;
    int credits = 0, experienceCount = 0, experienceLevel = 0;
    int loginStatus = -2;
    uint8_t carrierStatus = 0, carrierCategory = 0;

private:
    IMUserInfoReader() = default;
    bool signedIn() const;
    IUserInfoSource* m_source = nullptr;
    uint64_t m_portraitWatch = 0;  // the portrait controller's subscription
    std::function<int()> m_loginState;
    QString m_spaceURL;
};
