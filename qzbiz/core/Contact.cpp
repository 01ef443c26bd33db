#include "qzbiz/core/Contact.h"

#include <tuple>
#include <vector>

#include "qzsys/TxtUtil.h"

namespace qzbiz {

namespace {

constexpr int64_t kOneDayMicroseconds = 86400LL * 1000000LL;

template <class T>
int Sign(T value) {
    return (value > T(0)) - (value < T(0));
}

}  // namespace

CContact::CContact() { SetType(PARTICIPANT_CONTACT); }

const std::wstring& CContact::GetDisplayName() const {
    return GetUserSetName().empty() ? CPerson::GetDisplayName() : GetUserSetName();
}

bool CContact::SetPresence(const CContactPresence& presence) {
    m_presence = presence;
    return true;
}

bool CContact::SetPresence(int rawValue) {
    const int before = m_presence.GetMainPresence();
    const bool wasOnline = m_presence.IsOnline();
    m_presence.SetRealValue(rawValue);

    int candidate;
    if (m_contactType == CONTACT_TYPE_STRANGER) {
        candidate = PRESENCE_SMS_ONLINE;
    } else if (m_contactType == CONTACT_TYPE_CHAT_FRIEND) {
        candidate = rawValue > 0 ? PRESENCE_ONLINE : PRESENCE_OFFLINE;
    } else if (IsUnprovisionedBuddy()) {
        candidate = PRESENCE_SMS_ONLINE;
    } else if (IsProvisioned()) {
        candidate = rawValue;
    } else {
        // A number that has not opened the service and is no buddy cannot be
        // reached by SMS for the time being.
        m_presence.SetSmsStatus(qzsys::CPcTimeDelta::FromDays(365));
        candidate = PRESENCE_OFFLINE;
    }

    int next;
    if (rawValue == PRESENCE_RAW_ROBOT) {
        next = PRESENCE_ONLINE;
    } else if (rawValue == 1) {
        next = PRESENCE_SMS_ONLINE;
    } else if (rawValue != 0) {
        next = candidate;
    } else if (m_presence.GetSmsStatus().InSeconds() > 0) {
        next = candidate;
    } else {
        next = IsCorvane() ? PRESENCE_SMS_ONLINE : PRESENCE_OFFLINE;
    }

    if (wasOnline && (next == PRESENCE_SMS_ONLINE || next == PRESENCE_OFFLINE)) {
        m_presence.SetCount();
    }
    m_presence.SetMainPresence(next);
    // Compared with the value before the call: the SMS span above may already
    // have moved the main presence, and that is a change the caller must see.
    return m_presence.GetMainPresence() != before;
}

void CContact::SetBelongToGroups(const std::wstring& groups) {
    m_belongToGroups.clear();
    if (groups.empty()) {
        m_belongToGroups.insert(0);
        return;
    }
    std::vector<std::wstring> pieces;
    qzsys::txtutil::wcs_split(groups, L";", pieces);
    for (const auto& piece : pieces) {
        int id = 0;
        if (!qzsys::txtutil::try_parse_wcs_to_int(piece, id)) {
            id = 0;
        }
        m_belongToGroups.insert(id);
    }
}

std::wstring CContact::GetBelongToGroupsToString() const {
    std::wstring text;
    for (int32_t id : m_belongToGroups) {
        if (!text.empty()) {
            text += L';';
        }
        text += std::to_wstring(id);
    }
    return text;
}

bool CContact::IsRobot() const {
    return m_uri->GetType() == URI_TYPE_ROBOT || m_presence.GetRealValue() == PRESENCE_RAW_ROBOT;
}

bool CContact::EnableAddBuddyResend() const { return m_relationStatus != RELATION_ESTABLISHED; }

bool CContact::EnableSetPermission() const { return m_contactType != CONTACT_TYPE_CHAT_FRIEND; }

bool CContact::EnableInviteImps() const {
    return m_relationStatus != RELATION_ESTABLISHED && !IsUnprovisionedBuddy();
}

bool CContact::EnableInviteJoinGroup() const {
    return m_contactType == CONTACT_TYPE_BUDDY && IsProvisioned() &&
           m_relationStatus == RELATION_ESTABLISHED;
}

bool CContact::EnableIM() const { return IsImPartner(); }

bool CContact::EnableSMS() const {
    return (IsUnprovisionedBuddy() && m_relationStatus == RELATION_ESTABLISHED) ||
           (!IsOffline() && IsImPartner());
}

bool CContact::EnableMultiIM() const {
    const int client = m_presence.GetClientType();
    return IsOnline() && client != CLIENT_TYPE_SYMBIANR1 && client != CLIENT_TYPE_J2MER1 &&
           m_contactType != CONTACT_TYPE_NO_MULTI_CHAT && IsImPartner();
}

bool CContact::EnableSendFile() const {
    return !IsOffline() && m_contactType != CONTACT_TYPE_NO_MULTI_CHAT && IsImPartner();
}

bool CContact::EnableIvr() const { return IsImPartner() && !IsOffline(); }

bool CContact::EnableViewMivra() const {
    return m_contactType != CONTACT_TYPE_NO_MULTI_CHAT && !IsUnprovisionedBuddy();
}

bool CContact::EnableSavePortrait() const { return m_contactType == CONTACT_TYPE_BUDDY; }

bool CContact::EnableInvite() const {
    return IsOnline() && m_contactType != CONTACT_TYPE_NO_MULTI_CHAT && IsImPartner();
}

int CContact::GetRank() const {
    const bool vip = IsVip();
    switch (m_relationStatus) {
        case RELATION_ESTABLISHED: {
            const int presence = m_presence.GetMainPresence();
            if (presence == PRESENCE_SMS_ONLINE) {
                return vip ? 7 : (IsUnprovisionedBuddy() ? 9 : 8);
            }
            if (presence == PRESENCE_OFFLINE || IsUnprovisionedBuddy()) {
                return vip ? 10 : 11;
            }
            if (IsPcClient()) {
                return vip ? 1 : 2;
            }
            return vip ? 3 : 4;
        }
        case RELATION_NONE:
            return IsUnprovisionedBuddy() ? 14 : (vip ? 12 : 13);
        case RELATION_OTHER:
            return IsUnprovisionedBuddy() ? 17 : (vip ? 15 : 16);
        default:
            return 18;
    }
}

int CContact::GetPresenceRank() const {
    // Only online contacts of an established relation are ordered by the kind
    // of presence. Ordering every online contact that way, as a pairwise rule,
    // would contradict the rank order for the others and break sorting.
    if (!IsOnline() || m_relationStatus != RELATION_ESTABLISHED) {
        return 100 + GetRank();
    }
    const int presence = m_presence.GetMainPresence();
    int rank = presence == 600 ? 2 : presence == 100 ? 3 : 1;
    if (!IsPcClient()) {
        rank += 3;
    }
    return IsVip() ? rank : rank + 6;
}

int CContact::CompareNamesAndAddresses(const CContact& other) const {
    if (int byName = GetDisplayName().compare(other.GetDisplayName())) {
        return Sign(byName);
    }
    return Sign(m_uri->GetRaw().compare(other.m_uri->GetRaw()));
}

int CContact::CompareByRank(const std::shared_ptr<CContact>& other,
                            int (CContact::*rank)() const) const {
    if (!other) {
        return 1;
    }
    if (int byRank = (this->*rank)() - ((*other).*rank)()) {
        return byRank;
    }
    return CompareNamesAndAddresses(*other);
}

int CContact::CompareTo(const std::shared_ptr<CContact>& other) const {
    return CompareByRank(other, &CContact::GetRank);
}

int CContact::CompareToByPresence(const std::shared_ptr<CContact>& other) const {
    return CompareByRank(other, &CContact::GetPresenceRank);
}

int64_t CContact::CompareToByFrequency(const std::shared_ptr<CContact>& other) const {
    return CompareToByFrequency(other, qzsys::CPcTime::Now());
}

namespace {

// The frequency order as a key of one contact: recent chats (within a day) by
// time, then older chats and contacts never chatted with, each with the
// frequently used ones first by time; ties go to the relation, the type and the
// name. Comparing keys keeps the order transitive, which a pairwise rule with
// a one-day boundary and a separate rule for chat friends is not.
struct FrequencyKey {
    int chatClass;   // 0 chatted within a day, 1 chatted earlier, 2 never
    int64_t recent;  // the chat time within class 0, later first
    int rarelyUsed;  // 0 when the frequency is above 0
    int64_t used;    // the chat time of frequently used contacts, later first
    int relation;    // 0 established, 2 relation status 2, 1 the others
};

// The other's time minus this one's: negative when this one is later. Times
// read from damaged data may be anywhere, so an overflowing difference gives
// just its sign.
int64_t LaterFirst(int64_t mine, int64_t others) {
    int64_t difference = 0;
    if (__builtin_sub_overflow(others, mine, &difference)) {
        return others > mine ? 1 : -1;
    }
    return difference;
}

FrequencyKey KeyOf(const CContact& c, int64_t now) {
    const int64_t t = c.GetLastChatTime().ToInt64Value();
    FrequencyKey key{};
    if (t <= 0) {
        key.chatClass = 2;
    } else if (now - t <= kOneDayMicroseconds) {
        key.chatClass = 0;
        key.recent = t;
    } else {
        key.chatClass = 1;
    }
    key.rarelyUsed = c.GetContactFrequency() > 0 ? 0 : 1;
    if (key.rarelyUsed == 0) {
        key.used = t;
    }
    const int relation = c.GetRelationStatus();
    key.relation = relation == RELATION_ESTABLISHED ? 0 : relation == RELATION_OTHER ? 2 : 1;
    return key;
}

}  // namespace

int64_t CContact::CompareToByFrequency(const std::shared_ptr<CContact>& other,
                                       const qzsys::CPcTime& now) const {
    if (!other) {
        return 1;
    }
    const int64_t nowValue = now.ToInt64Value();
    const FrequencyKey a = KeyOf(*this, nowValue);
    const FrequencyKey b = KeyOf(*other, nowValue);
    if (a.chatClass != b.chatClass) {
        if (a.chatClass != 2 && b.chatClass != 2) {
            // A chat within the day is always the later one: the more recent first.
            return LaterFirst(GetLastChatTime().ToInt64Value(),
                              other->GetLastChatTime().ToInt64Value());
        }
        return a.chatClass < b.chatClass ? -1 : 1;
    }
    if (a.recent != b.recent) {
        return LaterFirst(a.recent, b.recent);
    }
    if (a.rarelyUsed != b.rarelyUsed) {
        return a.rarelyUsed - b.rarelyUsed;
    }
    if (a.used != b.used) {
        return LaterFirst(a.used, b.used);
    }
    if (a.relation != b.relation) {
        return a.relation < b.relation ? -1 : 1;
    }
    if (int byType = GetContactType() - other->GetContactType()) {
        return byType;
    }
    return Sign(GetDisplayName().compare(other->GetDisplayName()));
}

}  // namespace qzbiz
