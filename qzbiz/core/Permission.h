// Privacy permissions of the own user and of each contact. Each value is an int
// whose -1 means "not set". Plain copyable values; main thread only.
#pragma once

namespace qzbiz {

// The setters take plain int, so these names convert implicitly and a number outside the enum is
// stored just as given.
enum EPermission_Bool {
    PERMISSION_BOOL_UNSET = -1,
    PERMISSION_BOOL_NO = 0,
    PERMISSION_BOOL_YES = 1
};
// Only the unset value has a name in these three enums; other numbers pass through the accessors
// unchanged.
enum EPermission_Ivr { PERMISSION_IVR_UNSET = -1 };
enum EPermission_Contact { PERMISSION_CONTACT_UNSET = -1 };
enum EPermission_Buddy { PERMISSION_BUDDY_UNSET = -1 };

// The accessors are not virtual and the setters report no change, so a caller that needs to know
// compares before setting. Copying a derived object into a plain CPermission drops the derived
// values.
class CPermission {
public:
    virtual ~CPermission() = default;

    int GetBirthdayPermission() const { return m_birthday; }
    void SetBirthdayPermission(int value) { m_birthday = value; }
    int GetPhonePermission() const { return m_phone; }
    void SetPhonePermission(int value) { m_phone = value; }
    int GetEmailPermission() const { return m_email; }
    void SetEmailPermission(int value) { m_email = value; }
    int GetBusinessPermission() const { return m_business; }
    void SetBusinessPermission(int value) { m_business = value; }
    int GetIvrPermission() const { return m_ivr; }
    void SetIvrPermission(int value) { m_ivr = value; }
    int GetContactPermission() const { return m_contact; }
    void SetContactPermission(int value) { m_contact = value; }

private:
    // Starting at -1 keeps a value nobody has filled in apart from PERMISSION_BOOL_NO, which is 0;
    // a zero default would read as a refusal.
    int m_birthday = -1;
    int m_phone = -1;
    int m_email = -1;
    int m_business = -1;
    int m_ivr = -1;
    int m_contact = -1;
};

// The own user's permissions.
class CGlobalPermission : public CPermission {
public:
    int GetBuddyPermission() const { return m_buddy; }
    void SetBuddyPermission(int value) { m_buddy = value; }
    int GetLocationPermission() const { return m_location; }
    void SetLocationPermission(int value) { m_location = value; }

private:
    // Same unset start as the base values, matching PERMISSION_BUDDY_UNSET.
    int m_buddy = -1;
    int m_location = -1;
};

// What a contact lets the user see.
class CContactPermission : public CPermission {
public:
    int GetIdentityPermission() const { return m_identity; }
    void SetIdentityPermission(int value) { m_identity = value; }
    int GetPresencePermission() const { return m_presence; }
    void SetPresencePermission(int value) { m_presence = value; }

private:
    // Both stay -1 until set, so a new object reports them as unset rather than denied.
    int m_identity = -1;
    int m_presence = -1;
};

}  // namespace qzbiz
