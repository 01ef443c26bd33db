/*
 * Splits dotted region texts and keeps participants, persons and the observers of their index keys
 * in step. A setter stores the new value first, then recomputes the display name where that
 * depends on it, and then tells the observers if an indexed key may have changed. The address
 * object is shared between copies while the observer list belongs to one object, so copying and
 * in-place parsing reach different holders. An observer that reads keys during the call must
 * therefore find the field already stored.
 */
#include "qzbiz/core/Participant.h"

#include <algorithm>
#include <vector>

#include "qzsys/TxtUtil.h"

namespace qzbiz {

// Parts without a piece keep their earlier text: after "a.b.c", reading "x.y" leaves x, y, c, and
// so does "x.y.z.w", whose four pieces fail the test for exactly three.
void TRegion::Read(std::wstring_view text) {
    if (text.empty()) return;
    std::vector<std::wstring_view> pieces;
    for (std::size_t from = 0;;) {
        const std::size_t dot = text.find(L'.', from);
        pieces.push_back(text.substr(from, dot == std::wstring_view::npos ? dot : dot - from));
        if (dot == std::wstring_view::npos) break;
        from = dot + 1;
    }
    m_parts[0] = pieces[0];
    if (pieces.size() >= 2) m_parts[1] = pieces[1];
    if (pieces.size() == 3) m_parts[2] = pieces[2];
}

// Written by hand so that the observer list stays behind; a new field has to be added here and in
// the assignment operator, or copies lose it.
CParticipant::CParticipant(const CParticipant& other)
    : CBizVersion(other),
      m_uri(other.m_uri),
      m_lastMessageTime(other.m_lastMessageTime),
      m_displayName(other.m_displayName),
      m_type(other.m_type),
      m_internalId(other.m_internalId) {}

CParticipant& CParticipant::operator=(const CParticipant& other) {
    if (this != &other) {
        CBizVersion::operator=(other);
        m_uri = other.m_uri;
        m_lastMessageTime = other.m_lastMessageTime;
        m_displayName = other.m_displayName;
        m_type = other.m_type;
        m_internalId = other.m_internalId;
        // This object keeps its own observers (they index this object), and
        // tells them now; the keys of derived classes follow before they look.
        NotifyKeysChanged();
    }
    return *this;
}

// The reference points into this object or into the shared address, so a later parse or address
// change can alter or invalidate it.
const std::wstring& CParticipant::GetUniqueId() const {
    return m_internalId.empty() ? m_uri->GetRaw() : m_internalId;
}

const std::wstring& CParticipant::GetId() const {
    return m_internalId.empty() ? m_uri->GetId() : m_internalId;
}

bool CParticipant::SetInternalId(const std::wstring& id) {
    if (id == m_internalId) {
        return false;
    }
    m_internalId = id;
    NotifyKeysChanged();
    return true;
}

void CParticipant::AddKeyObserver(std::weak_ptr<IPersonKeyObserver> observer) {
    m_keyObservers.erase(std::remove_if(m_keyObservers.begin(), m_keyObservers.end(),
                                        [](const auto& o) { return o.expired(); }),
                         m_keyObservers.end());
    // Weak pointers have no equality, so two count as the same when neither orders before the
    // other by owner; this needs no lock.
    for (const auto& known : m_keyObservers) {
        if (!known.owner_before(observer) && !observer.owner_before(known)) {
            return;
        }
    }
    m_keyObservers.push_back(std::move(observer));
}

void CParticipant::NotifyKeysChanged() {
    if (m_keyObservers.empty()) {
        return;
    }
    // Observers may register further ones while being told; walk a copy.
    const auto observers = m_keyObservers;
    for (const auto& weak : observers) {
        // The lock keeps the observer alive through its call; one that has already gone is
        // skipped, and its entry goes at the next registration.
        if (auto observer = weak.lock()) {
            observer->OnPersonKeysChanged(*this);
        }
    }
}

bool CPerson::SetUri(std::shared_ptr<COrvUri> uri) {
    if (!uri) {
        uri = std::make_shared<COrvUri>();
    }
    // Compares the objects, not their texts: another object with an equal text counts as a change,
    // while the same object parsed again elsewhere only refreshes the display name.
    const bool changed = uri != m_uri;
    m_uri = std::move(uri);
    UpdateDisplayName();
    if (changed) {
        NotifyKeysChanged();
    }
    return changed;
}

bool CPerson::SetUri(const std::wstring& uri) {
    if (uri == m_uri->GetRaw()) {
        return false;
    }
    // A text outside the grammar replaces only the raw text, so id and type stay as they were, yet
    // the result is still true. Other holders see the new address, but only this person's name and
    // observers are updated.
    m_uri->Parse(uri);
    UpdateDisplayName();
    NotifyKeysChanged();
    return true;
}

void CPerson::UpdateDisplayName() {
    if (!m_nickName.empty()) {
        SetDisplayName(m_nickName);
    } else if (!m_name.empty()) {
        SetDisplayName(m_name);
    } else {
        SetDisplayName(m_uri->GetId());
    }
}

bool CPerson::SetName(const std::wstring& name) {
    if (!AssignCutText(m_name, name, kMaxNameLength)) {
        return false;
    }
    UpdateDisplayName();
    return true;
}

bool CPerson::SetNickName(const std::wstring& nickName) {
    if (!AssignCutText(m_nickName, nickName, kMaxNameLength)) {
        return false;
    }
    UpdateDisplayName();
    return true;
}

bool CPerson::SetUserSetName(const std::wstring& name) {
    if (name == m_userSetName) {
        return false;
    }
    // A cut between the two units of a surrogate pair would leave a lone
    // surrogate, which every later UTF-8 conversion would mangle.
    m_userSetName.assign(name, 0, qzsys::txtutil::wcs_cut_length(name, kMaxUserSetNameLength));
    return true;
}

bool CPerson::SetMobileNo(const std::wstring& mobileNo) {
    if (!Assign(m_mobileNo, mobileNo)) {
        return false;
    }
    NotifyKeysChanged();
    return true;
}

// "tel:123" has the mobile type and gives the stored sid; "sip:123@d" gives "123" from the
// address.
const std::wstring& CPerson::GetSid() const {
    return m_uri->GetType() == URI_TYPE_MOBILE ? m_sid : m_uri->GetId();
}

bool CPerson::SetSid(const std::wstring& sid) {
    if (!Assign(m_sid, sid)) {
        return false;
    }
    NotifyKeysChanged();
    return true;
}

void CPerson::Reset() {
    SetType(PARTICIPANT_CONTACT);
    m_userSetName.clear();
    m_name.clear();
    m_nickName.clear();
    m_mobileNo.clear();
    m_gender = 0;
    m_birthDate = _QzSimpleDate();
    m_birthDateValid = false;
    m_city.clear();
    m_nationality.clear();
    m_province.clear();
    m_lunarAnimal = 0;
    m_horoscope = 0;
    m_bloodType = 0;
    m_homePhone.clear();
    m_workPhone.clear();
    m_otherPhone.clear();
    m_personalEmail.clear();
    m_workEmail.clear();
    m_otherEmail.clear();
    m_mobileEmailAlias.clear();
    m_company.clear();
    m_companyWebSite.clear();
    m_jobTitle.clear();
    m_portraitCrc = -1;
    m_vipLevel = -1;
    m_chosenSid = false;
    m_sid.clear();
    m_carrier = kCarrierCorvane;
    m_carrierStatus = 0;
    // Told last, once mobile number and sid are both empty, and without checking whether either
    // had a value.
    NotifyKeysChanged();
}

}  // namespace qzbiz
