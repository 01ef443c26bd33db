// Participants and persons: anything that can take part in a conversation, and
// those of them that carry a personal profile.
//
// The one definition of these classes for the whole system: the profile
// parsers and writers of the sign-in, contact and group parts fill and read
// exactly these fields. Objects are held by shared pointer and touched only on
// the main thread; the client interface hands out copies.
//
// Copies share the service address object (a COrvUri held by shared pointer):
// parsing a new text into it through SetUri(text) is seen by every holder.
//
// Setters compare first, assign only when the value differs and return whether
// they assigned; the managers build the change masks of their events from that.
// Setters of the keys a collection indexes (internal id, mobile number, sid,
// address) also tell the observers registered with AddKeyObserver.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qzbiz/api/QzApiTypes.h"  // _QzSimpleDate
#include "qzbiz/core/BizVersion.h"
#include "qzbiz/core/OrvUri.h"
#include "qzbiz/core/TextLimits.h"
#include "qzsys/PcTime.h"

namespace qzbiz {

enum EParticipantType {
    PARTICIPANT_CONTACT = 0,
    PARTICIPANT_USER = 1,
    PARTICIPANT_MOBILE = 2,  // a person known only by a mobile number
    PARTICIPANT_PERSONAL_GROUP = 8,
    PARTICIPANT_SYSTEM = 9,  // the sender of system messages
};

class CParticipant;

// Told when a participant's internal id, mobile number, sid or address may have
// changed through its own setters or an assignment. Called on the main thread,
// synchronously, possibly before an assignment has finished: an observer notes
// the participant and reads its keys later.
class IPersonKeyObserver {
public:
    virtual void OnPersonKeysChanged(const CParticipant& participant) = 0;

protected:
    ~IPersonKeyObserver() = default;
};

// The three parts of a dotted region value.
struct TRegion {
    std::wstring m_parts[3];
    bool operator==(const TRegion& o) const {
        return m_parts[0] == o.m_parts[0] && m_parts[1] == o.m_parts[1] &&
               m_parts[2] == o.m_parts[2];
    }
    // "a.b.c": each piece keeps its place, an empty one included, so what
    // `Text` wrote reads back the same. One piece sets the first part, two
    // the first two, three all of them; four or more set only the first two,
    // and an empty text changes nothing.
    void Read(std::wstring_view text);
    std::wstring Text() const { return m_parts[0] + L"." + m_parts[1] + L"." + m_parts[2]; }
};

class CParticipant : public CBizVersion {
public:
    CParticipant() = default;
    CParticipant(const CParticipant& other);
    CParticipant& operator=(const CParticipant& other);
    ~CParticipant() override = default;

    // The internal id, else the address text.
    virtual const std::wstring& GetUniqueId() const;
    // The internal id, else the address id.
    virtual const std::wstring& GetId() const;
    virtual const std::wstring& GetDisplayName() const { return m_displayName; }
    virtual int GetType() const { return m_type; }
    virtual const std::shared_ptr<COrvUri>& GetUri() const { return m_uri; }

    void SetDisplayName(const std::wstring& name) { m_displayName = name; }
    void SetType(int type) { m_type = type; }
    const std::wstring& GetInternalId() const { return m_internalId; }
    bool SetInternalId(const std::wstring& id);
    qzsys::CPcTime GetLastMessageTime() const { return m_lastMessageTime; }
    void SetLastMessageTime(const qzsys::CPcTime& time) { m_lastMessageTime = time; }

    // Registers an observer of the indexed keys; copies do not inherit it.
    void AddKeyObserver(std::weak_ptr<IPersonKeyObserver> observer);

protected:
    void NotifyKeysChanged();
    // Never null: a participant always has an address object, maybe empty.
    std::shared_ptr<COrvUri> m_uri = std::make_shared<COrvUri>();

private:
    qzsys::CPcTime m_lastMessageTime;
    std::wstring m_displayName;
    int m_type = PARTICIPANT_CONTACT;
    std::wstring m_internalId;
    std::vector<std::weak_ptr<IPersonKeyObserver>> m_keyObservers;
};

class CPerson : public CParticipant {
public:
    static constexpr size_t kMaxUserSetNameLength = 64;
    static constexpr const wchar_t* kCarrierCorvane = L"CORVANE";

    // Replaces the address (a null one becomes a new empty address) and
    // recomputes the display name.
    virtual bool SetUri(std::shared_ptr<COrvUri> uri);
    // Parses a differing text into the shared address object in place.
    virtual bool SetUri(const std::wstring& uri);
    // Nickname, else name, else the address id.
    virtual void UpdateDisplayName();
    virtual int GetPortraitCrc() const { return m_portraitCrc; }
    virtual bool SetPortraitCrc(int crc) { return Assign(m_portraitCrc, crc); }
    virtual int GetGender() const { return m_gender; }

    // Names, nicknames and the other profile texts are cut to the limits of
    // TextLimits.h.
    const std::wstring& GetName() const { return m_name; }
    bool SetName(const std::wstring& name);
    const std::wstring& GetNickName() const { return m_nickName; }
    bool SetNickName(const std::wstring& nickName);
    const std::wstring& GetUserSetName() const { return m_userSetName; }
    // Longer texts are cut to 64 units, never inside a surrogate pair.
    bool SetUserSetName(const std::wstring& name);
    const std::wstring& GetMobileNo() const { return m_mobileNo; }
    bool SetMobileNo(const std::wstring& mobileNo);
    bool SetGender(int gender) { return Assign(m_gender, gender); }
    const _QzSimpleDate& GetBirthDate() const { return m_birthDate; }
    bool SetBirthDate(const _QzSimpleDate& date) { return Assign(m_birthDate, date); }
    bool IsBirthDateValid() const { return m_birthDateValid; }
    bool SetBirthDateValid(bool valid) { return Assign(m_birthDateValid, valid); }
    const std::wstring& GetCity() const { return m_city; }
    bool SetCity(const std::wstring& city) { return Assign(m_city, city); }
    const std::wstring& GetUserNationality() const { return m_nationality; }
    bool SetUserNationality(const std::wstring& v) { return Assign(m_nationality, v); }
    const std::wstring& GetProvince() const { return m_province; }
    bool SetProvince(const std::wstring& province) { return Assign(m_province, province); }
    int GetLunarAnimal() const { return m_lunarAnimal; }
    bool SetLunarAnimal(int v) { return Assign(m_lunarAnimal, v); }
    int GetHoroScope() const { return m_horoscope; }
    bool SetHoroscope(int v) { return Assign(m_horoscope, v); }
    int GetBloodType() const { return m_bloodType; }
    bool SetBloodType(int v) { return Assign(m_bloodType, v); }
    const std::wstring& GetHomePhone() const { return m_homePhone; }
    bool SetHomePhone(const std::wstring& v) { return Assign(m_homePhone, v); }
    const std::wstring& GetWorkPhone() const { return m_workPhone; }
    bool SetWorkPhone(const std::wstring& v) { return Assign(m_workPhone, v); }
    const std::wstring& GetOtherPhone() const { return m_otherPhone; }
    bool SetOtherPhone(const std::wstring& v) { return Assign(m_otherPhone, v); }
    const std::wstring& GetPersonalEmail() const { return m_personalEmail; }
    bool SetPersonalEmail(const std::wstring& v) { return Assign(m_personalEmail, v); }
    const std::wstring& GetWorkEmail() const { return m_workEmail; }
    bool SetWorkEmail(const std::wstring& v) { return Assign(m_workEmail, v); }
    const std::wstring& GetOtherEmail() const { return m_otherEmail; }
    bool SetOtherEmail(const std::wstring& v) { return Assign(m_otherEmail, v); }
    const std::wstring& GetMobileEmailAlias() const { return m_mobileEmailAlias; }
    bool SetMobileEmailAlias(const std::wstring& v) { return Assign(m_mobileEmailAlias, v); }
    const std::wstring& GetOccupation() const { return m_occupation; }
    bool SetOccupation(const std::wstring& v) { return Assign(m_occupation, v); }
    const std::wstring& GetCompany() const { return m_company; }
    bool SetCompany(const std::wstring& v) { return Assign(m_company, v); }
    const std::wstring& GetCompanyHomePage() const { return m_companyWebSite; }
    bool SetCompanyWebSite(const std::wstring& v) { return Assign(m_companyWebSite, v); }
    const std::wstring& GetJobTitle() const { return m_jobTitle; }
    bool SetJobTitle(const std::wstring& v) { return Assign(m_jobTitle, v); }
    const std::wstring& GetHobby() const { return m_hobby; }
    bool SetHobby(const std::wstring& v) { return Assign(m_hobby, v); }
    int GetVipLevel() const { return m_vipLevel; }
    bool SetVipLevel(int level) { return Assign(m_vipLevel, level); }
    bool IsVip() const { return m_vipLevel != -1; }
    bool GetChosenSid() const { return m_chosenSid; }
    bool SetChosenSid(bool chosen) { return Assign(m_chosenSid, chosen); }
    const std::wstring& GetRegisterMail() const { return m_registerMail; }
    bool SetRegisterMail(const std::wstring& v) { return Assign(m_registerMail, v); }
    // For a telephone address the stored service id, otherwise the address id.
    const std::wstring& GetSid() const;
    bool SetSid(const std::wstring& sid);
    const std::wstring& GetCarrier() const { return m_carrier; }
    bool SetCarrier(const std::wstring& v) { return Assign(m_carrier, v); }
    bool IsCorvane() const { return m_carrier == kCarrierCorvane; }
    TRegion& GetCarrierRegion() { return m_carrierRegion; }
    const TRegion& GetCarrierRegion() const { return m_carrierRegion; }
    TRegion& GetUserRegion() { return m_userRegion; }
    const TRegion& GetUserRegion() const { return m_userRegion; }
    int GetCarrierStatus() const { return m_carrierStatus; }
    bool SetCarrierStatus(int v) { return Assign(m_carrierStatus, v); }
    std::set<int>& GetServices() { return m_services; }
    const std::set<int>& GetServices() const { return m_services; }

    // Profile fields back to their defaults and the type back to contact; the
    // internal id, display name, address, version and last message time stay,
    // and so do occupation, hobby, register mail, regions and services.
    void Reset();

protected:
    // The contact's own display-name setter stores the user-set name uncut.
    void AssignUserSetName(const std::wstring& name) { m_userSetName = name; }

    template <class T>
    static bool Assign(T& field, const T& value) {
        if (field == value) {
            return false;
        }
        field = value;
        return true;
    }
    // Profile texts come from outside: kept up to the profile-text limit.
    static bool Assign(std::wstring& field, const std::wstring& value) {
        return AssignCutText(field, value, kMaxProfileTextLength);
    }

private:
    std::wstring m_userSetName;
    std::wstring m_name;
    std::wstring m_nickName;
    std::wstring m_mobileNo;
    int m_gender = 0;
    _QzSimpleDate m_birthDate;
    bool m_birthDateValid = false;
    std::wstring m_city;
    std::wstring m_nationality;
    std::wstring m_province;
    int m_lunarAnimal = 0;
    int m_horoscope = 0;
    int m_bloodType = 0;
    std::wstring m_homePhone;
    std::wstring m_workPhone;
    std::wstring m_otherPhone;
    std::wstring m_personalEmail;
    std::wstring m_workEmail;
    std::wstring m_otherEmail;
    std::wstring m_mobileEmailAlias;
    std::wstring m_occupation;
    std::wstring m_company;
    std::wstring m_companyWebSite;
    std::wstring m_jobTitle;
    std::wstring m_hobby;
    int m_portraitCrc = -1;  // no portrait known
    int m_vipLevel = -1;     // not a VIP
    bool m_chosenSid = false;
    std::wstring m_registerMail;
    std::wstring m_sid;
    std::wstring m_carrier = kCarrierCorvane;
    TRegion m_carrierRegion;
    TRegion m_userRegion;
    int m_carrierStatus = 0;
    std::set<int> m_services;
};

}  // namespace qzbiz
