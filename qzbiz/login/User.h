// The signed-in user as a person (participant type 1), with the own presence,
// the mail binding, the score and the own privacy text.
//
// Contract:
// - Main thread only. One CUser per session, created empty with the session by
//   the own-user manager and held by it through a shared pointer for the
//   session's whole life; other managers read it through
//   CUserManager::GetCurrentUser.
// - A plain value otherwise: copying copies every member (the profile updates
//   work on copies). Copies share the address object and the PC-music entry,
//   as CPerson and CPresence do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qzbiz/core/Participant.h"
#include "qzbiz/core/Presence.h"
#include "qzsys/PcTime.h"

namespace qzbiz {

// The own ring-back-tone record. Nothing in the client fills it: it travels
// with the own presence whenever the presence is copied or adopted.
struct CUserCrbt {
    std::wstring m_leadTexts[4];
    qzsys::CPcTime m_leadTimes[2];
    std::wstring m_middleTexts[3];
    std::int32_t m_count = 0;
    std::int64_t m_amount = 0;
    bool m_flag = false;
    std::wstring m_tailTexts[4];
    qzsys::CPcTime m_tailTimes[2];
};

class CUserPresence : public CPresence {
public:
    CUserPresence() = default;
    CUserPresence(const CUserPresence&) = default;
    CUserPresence& operator=(const CUserPresence&) = default;
    ~CUserPresence() override = default;

    CUserCrbt& GetCrbt() { return m_crbt; }
    const CUserCrbt& GetCrbt() const { return m_crbt; }

private:
    CUserCrbt m_crbt;
};

// The binding between the mobile number and a mail box.
struct TMobileMailInfo {
    std::int32_t m_bindingStatus = 0;  // "email-binding-status"
    std::wstring m_bindingAlias;       // "email-binding-alias"
};

// The "score" element of the own profile.
struct TScoreInfo {
    std::int32_t m_levelScore = 0;  // "level-score"
    std::int32_t m_level = 0;       // "level"
    std::int32_t m_value = 0;       // "value"
};

class CUser : public CPerson {
public:
    CUser() { SetType(PARTICIPANT_USER); }
    CUser(const CUser&) = default;
    CUser& operator=(const CUser&) = default;
    ~CUser() override = default;

    qzsys::CPcTime& GetLastLoginTime() { return m_lastLoginTime; }
    // The own presence; the presence change adopts a whole CUserPresence.
    CUserPresence& GetPresence() { return m_presence; }
    const CUserPresence& GetPresence() const { return m_presence; }
    TMobileMailInfo& GetMobileMailInfo() { return m_mobileMail; }
    const TMobileMailInfo& GetMobileMailInfo() const { return m_mobileMail; }
    TScoreInfo& GetScoreInfo() { return m_score; }
    const TScoreInfo& GetScoreInfo() const { return m_score; }
    const std::wstring& GetMoodPhrase() const { return m_moodPhrase; }
    // Cut to the mood-phrase limit; whether the kept phrase changed.
    bool SetMoodPhrase(std::wstring_view moodPhrase) {
        return AssignCutText(m_moodPhrase, moodPhrase, kMaxMoodPhraseLength);
    }
    // 1 when the user has set a password question ("set-pwd-question").
    std::int32_t GetPasswordQuestion() const { return m_passwordQuestion; }
    void SetPasswordQuestion(std::int32_t value) { m_passwordQuestion = value; }
    // The privacy settings as the service last confirmed them, in the
    // global-permission text form ("birthday=1;phone=0;").
    const std::wstring& GetGlobalPermission() const { return m_globalPermission; }
    bool SetGlobalPermission(const std::wstring& text) { return Assign(m_globalPermission, text); }
    // Whether messages from strangers are saved ("save-xeno-msg").
    std::uint8_t GetSaveStrangerMessages() const { return m_saveStrangerMessages; }
    void SetSaveStrangerMessages(std::uint8_t value) { m_saveStrangerMessages = value; }

private:
    qzsys::CPcTime m_lastLoginTime;
    CUserPresence m_presence;
    TMobileMailInfo m_mobileMail;
    TScoreInfo m_score;
    std::wstring m_moodPhrase;
    std::int32_t m_passwordQuestion = 0;
    std::wstring m_globalPermission;
    std::uint8_t m_saveStrangerMessages = 0;
};

}  // namespace qzbiz
