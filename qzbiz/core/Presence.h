// Presence of persons and contacts.
//
// Plain copyable values filled by the own-user and contact parts from the
// service's answers and read by the client interface. Main thread only.
// Setters that the managers build change masks from compare first, assign only
// when the value differs and return whether they assigned.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qzbiz/core/TextLimits.h"
#include "qzsys/PcTime.h"

namespace qzbiz {

// Main presence values after reduction; any value from 100 to 999 is online.
enum EMainPresence {
    PRESENCE_SMS_ONLINE = -1,  // reachable by SMS only
    PRESENCE_OFFLINE = 0,
    PRESENCE_ONLINE = 400,
    // A raw value the service sends for robots; shown as online.
    PRESENCE_RAW_ROBOT = 499,
};

// One PC-game entry of a presence notification.
struct PCgamePresence {
    int32_t m_entryId = 0;
    std::wstring m_name;
    int32_t m_value = 0;
    int16_t m_shortValue = 0;
    std::wstring m_text;
    uint8_t m_kind = 0;
};

// The PC-music entry of a presence notification; shared between copies.
struct PCmusicPresence {
    std::wstring m_texts[4];
};

class CPresence {
public:
    CPresence() = default;
    CPresence(const CPresence&) = default;
    CPresence& operator=(const CPresence&) = default;
    virtual ~CPresence() = default;

    // The largest value of the presence table not above the given one; values
    // below -1 stay unchanged.
    static int AdjustContactPresence(int value);

    // Counts the arrival (up to 2), reduces the value and stores it; true when
    // the main presence changed.
    bool SetMainPresence(int value);
    int GetMainPresence() const { return m_mainPresence; }
    bool IsOnline() const { return m_mainPresence >= 100 && m_mainPresence <= 999; }
    bool IsOffline() const { return m_mainPresence == PRESENCE_OFFLINE; }
    bool IsSmsOnline() const { return m_mainPresence == PRESENCE_SMS_ONLINE; }
    // True while at most the first value has arrived since the last reset.
    bool HasSet() const { return m_setCount < 2; }
    void SetCount() { m_setCount = 1; }

    int GetRealValue() const { return m_realValue; }
    void SetRealValue(int value) { m_realValue = value; }

    const std::wstring& GetDescription() const { return m_description; }
    bool SetDescription(const std::wstring& description);

    // The SMS span: how long an offline person stays unreachable by SMS. A span
    // reaching zero makes an offline person reachable by SMS only, a positive
    // span makes an SMS-only person offline; stateChanged is set to 1 then.
    const qzsys::CPcTimeDelta& GetSmsStatus() const { return m_smsSpan; }
    bool SetSmsStatus(const qzsys::CPcTimeDelta& span, int* stateChanged = nullptr);

    int GetMivraVersion() const { return m_mivraVersion; }
    void SetMivraVersion(int version) { m_mivraVersion = version; }

    std::vector<PCgamePresence>& GetPcgamePresenceList() { return m_pcGames; }
    const std::vector<PCgamePresence>& GetPcgamePresenceList() const { return m_pcGames; }
    const std::shared_ptr<PCmusicPresence>& GetPcmusicPresence() const { return m_pcMusic; }
    void SetPcmusicPresence(std::shared_ptr<PCmusicPresence> music) {
        m_pcMusic = std::move(music);
    }

    // Back to the defaults; the PC-game list stays.
    void Reset();

private:
    int m_mainPresence = PRESENCE_SMS_ONLINE;
    std::vector<PCgamePresence> m_pcGames;
    std::shared_ptr<PCmusicPresence> m_pcMusic;
    qzsys::CPcTimeDelta m_smsSpan;
    std::wstring m_description;
    int m_realValue = 0;
    int m_setCount = 0;
    int m_mivraVersion = 0;
};

// A contact's ring-back tone, as the "ring-back-tone"/"tone" element carries it.
struct CCrbt {
    std::wstring m_unused;
    std::wstring m_toneCode;
    std::wstring m_toneName;
    std::wstring m_toneInfo;
    qzsys::CPcTime m_validDay;
    qzsys::CPcTime m_updateTime;
    std::wstring m_singer;
    std::wstring m_prelistenUrl;
    std::wstring m_spName;
    int m_downloadTime = 0;
    double m_price = 0;
    bool m_valid = false;
};

enum EClientType {
    CLIENT_TYPE_PC = 0,
    CLIENT_TYPE_SMARTPHONE = 1,
    CLIENT_TYPE_POCKETPC = 2,
    CLIENT_TYPE_SYMBIAN = 3,
    CLIENT_TYPE_J2ME = 4,
    CLIENT_TYPE_WAP = 5,
    CLIENT_TYPE_WEB = 6,
    CLIENT_TYPE_WV = 7,
    CLIENT_TYPE_POC = 8,
    CLIENT_TYPE_SYMBIANR1 = 9,
    CLIENT_TYPE_J2MER1 = 10,
};

enum EClientCapability {
    CLIENT_CAP_SIMPLE_IM = 0x01,
    CLIENT_CAP_IM_SESSION = 0x02,
    CLIENT_CAP_TEMP_GROUP = 0x04,
    CLIENT_CAP_POC = 0x08,
    CLIENT_CAP_PERSONAL_GROUP = 0x10,
    CLIENT_CAP_IM_RELAY = 0x20,
};

class CContactPresence : public CPresence {
public:
    const std::wstring& GetMoodPhrase() const { return m_moodPhrase; }
    // Cut to the mood-phrase limit; whether the kept phrase changed.
    bool SetMoodPhrase(std::wstring_view moodPhrase) {
        return AssignCutText(m_moodPhrase, moodPhrase, kMaxMoodPhraseLength);
    }
    CCrbt GetCrbt() const { return m_crbt; }
    void SetCrbt(const CCrbt& crbt) { m_crbt = crbt; }
    int GetClientType() const { return m_clientType; }
    void SetClientType(int type) { m_clientType = type; }
    // The service's client kind; an empty text is a PC, an unknown one a smartphone.
    void SetClientType(const std::wstring& type);
    int GetClientCapability() const { return m_clientCapability; }
    // Adds the bits of the ";"-separated pieces it knows; never clears a bit.
    void SetClientCapability(const std::wstring& capabilities);

private:
    CCrbt m_crbt;
    int m_clientType = CLIENT_TYPE_PC;
    int m_clientCapability = 0;
    std::wstring m_moodPhrase;
};

}  // namespace qzbiz
