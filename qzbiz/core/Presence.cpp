/*
 * Reduces raw presence numbers to a fixed set of levels and keeps the SMS span consistent with the
 * offline and SMS-online states. Client type and capability texts are turned into enum values and
 * bits by table lookup. The setters of the main presence, description and SMS span return whether
 * something changed, so a caller can skip work when nothing did.
 */
#include "qzbiz/core/Presence.h"

#include <iterator>
#include <vector>

#include "qzsys/TxtUtil.h"

namespace qzbiz {

namespace {

// Must stay in ascending order, because the lookup takes the first entry from the end that is not
// above the value.
constexpr int kPresenceTable[] = {-1, 0, 1, 100, 150, 300, 400, 500, 600, 800, 850};

}  // namespace

// Rounds down to the nearest level: 250 gives 150, and 9999 gives 850. A value below -1 matches no
// entry and comes back as it was.
int CPresence::AdjustContactPresence(int value) {
    for (auto it = std::rbegin(kPresenceTable); it != std::rend(kPresenceTable); ++it) {
        if (value >= *it) {
            return *it;
        }
    }
    return value;
}

bool CPresence::SetMainPresence(int value) {
    // Counts calls, even those that change nothing, and stops at 2 until Reset.
    if (m_setCount < 2) {
        ++m_setCount;
    }
    const int reduced = AdjustContactPresence(value);
    if (reduced == m_mainPresence) {
        return false;
    }
    m_mainPresence = reduced;
    return true;
}

bool CPresence::SetDescription(const std::wstring& description) {
    return AssignCutText(m_description, description, kMaxProfileTextLength);
}

// An unchanged span returns before the presence is looked at. Otherwise a zero or negative span
// turns offline into SMS-online, and a positive one does the reverse; other presences stay.
// stateChanged is only ever set to 1, so the caller must clear it first.
bool CPresence::SetSmsStatus(const qzsys::CPcTimeDelta& span, int* stateChanged) {
    if (span == m_smsSpan) {
        return false;
    }
    const bool positive = span.InMicroseconds() > 0;
    if (m_mainPresence == PRESENCE_OFFLINE && !positive) {
        m_mainPresence = PRESENCE_SMS_ONLINE;
        if (stateChanged != nullptr) {
            *stateChanged = 1;
        }
    } else if (m_mainPresence == PRESENCE_SMS_ONLINE && positive) {
        m_mainPresence = PRESENCE_OFFLINE;
        if (stateChanged != nullptr) {
            *stateChanged = 1;
        }
    }
    m_smsSpan = span;
    return true;
}

void CPresence::Reset() {
    // Matches the zero span set next, which counts as not positive.
    m_mainPresence = PRESENCE_SMS_ONLINE;
    m_smsSpan = qzsys::CPcTimeDelta();
    m_description.clear();
    m_realValue = 0;
    m_setCount = 0;
    m_mivraVersion = 0;
}

void CContactPresence::SetClientType(const std::wstring& type) {
    static const struct {
        const wchar_t* name;
        int value;
    } kTypes[] = {
        {L"", CLIENT_TYPE_PC},
        {L"PC", CLIENT_TYPE_PC},
        {L"SMARTPHONE", CLIENT_TYPE_SMARTPHONE},
        {L"POCKETPC", CLIENT_TYPE_POCKETPC},
        {L"SYMBIAN", CLIENT_TYPE_SYMBIAN},
        {L"J2ME", CLIENT_TYPE_J2ME},
        {L"WAP", CLIENT_TYPE_WAP},
        {L"WEB", CLIENT_TYPE_WEB},
        {L"WV", CLIENT_TYPE_WV},
        {L"POC", CLIENT_TYPE_POC},
        {L"SYMBIANR1", CLIENT_TYPE_SYMBIANR1},
        {L"J2MER1", CLIENT_TYPE_J2MER1},
    };
    std::wstring upper = type;
    qzsys::txtutil::wcs_make_upper(upper);
    for (const auto& entry : kTypes) {
        if (upper == entry.name) {
            m_clientType = entry.value;
            return;
        }
    }
    // An unknown name counts as a smartphone, whereas an empty one matched PC above.
    m_clientType = CLIENT_TYPE_SMARTPHONE;
}

void CContactPresence::SetClientCapability(const std::wstring& capabilities) {
    static const struct {
        const wchar_t* name;
        int bit;
    } kCapabilities[] = {
        {L"simple-im", CLIENT_CAP_SIMPLE_IM},           {L"im-session", CLIENT_CAP_IM_SESSION},
        {L"temp-group", CLIENT_CAP_TEMP_GROUP},         {L"poc", CLIENT_CAP_POC},
        {L"personal-group", CLIENT_CAP_PERSONAL_GROUP},
    };
    std::vector<std::wstring> pieces;
    qzsys::txtutil::wcs_split(capabilities, L";", pieces);
    for (auto& piece : pieces) {
        qzsys::txtutil::wcs_make_lower(piece);
        for (const auto& entry : kCapabilities) {
            if (piece == entry.name) {
                // Bits only accumulate across calls; unknown names are ignored.
                m_clientCapability |= entry.bit;
            }
        }
    }
}

}  // namespace qzbiz
