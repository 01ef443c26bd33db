/*
 * Keeps the capability bits granted to the signed-in user and answers whether a given mask is
 * covered by them. The bits come from a user-info element, either handed in by the caller or read
 * back from the user's saved file, and both ways end in the same parser. Saving writes the
 * elements and attributes that parser expects, as hexadecimal text, and also happens after logout.
 * Checks on contacts can be narrowed further by the contact's carrier.
 */
#include "qzbiz/login/CapabilityManager.h"

#include <cstdio>
#include <limits>

#include "qzbiz/core/BizXml.h"
#include "qzbiz/core/Participant.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/XmlCommon.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlElement.h"
#include "qzsys/XmlTextWriter.h"

namespace qzbiz {

using qzsys::ClientLogger;
using qzsys::xml::CXmlDocument;
using qzsys::xml::CXmlElement;
using qzsys::xml::CXmlNode;

namespace {

using bizxml::first_child_element;

// The size passed to swprintf counts wide characters, not bytes, hence the division. A 64-bit
// value needs at most 16 digits and the terminator, so 24 is enough.
std::wstring Hex(std::uint64_t value) {
    wchar_t buffer[24];
    std::swprintf(buffer, sizeof buffer / sizeof buffer[0], L"%llx",
                  static_cast<unsigned long long>(value));
    return buffer;
}

// All bits of the mask must be present, not just one: granted 6 covers mask 2, but not mask 3,
// since 6 & 3 is 2. An empty mask is always covered.
bool Granted(std::uint64_t granted, std::uint64_t mask) { return (granted & mask) == mask; }

}  // namespace

class CCapabilityManagerImpl : public biz_manager_impl_base<CCapabilityManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;

    // A missing attribute counts as no capability. Callers that must tell "missing" from "zero"
    // have to test for the attribute themselves.
    static std::uint64_t Attribute(const CXmlElement& element, const wchar_t* name) {
        const wchar_t* text = element.Attribute(name);
        return text != nullptr ? CCapabilityManager::wcsToUint64(text) : 0;
    }

    bool LoodCapabilityImpl(const CXmlElement* userInfo) {
        // Carriers are collected one by one below, so without this an entry from an earlier load
        // would survive a list that no longer names it.
        m_carrierCaps.clear();
        const CXmlElement* list = first_child_element(userInfo, L"capability-list");
        if (list == nullptr) return false;
        m_basicCaps = Attribute(*list, L"basic-caps");
        m_contactCaps = Attribute(*list, L"contact-caps");
        m_extendedCaps = Attribute(*list, L"extended-caps");
        for (CXmlNode* node = list->FirstChild(L"contact"); node != nullptr;
             node = node->NextSibling(L"contact")) {
            const CXmlElement* contact = node->ToElement();
            if (contact == nullptr) continue;
            const wchar_t* carrier = contact->Attribute(L"carrier");
            // An entry without caps is skipped instead of being stored as 0. A stored 0 would deny
            // that carrier's contacts every non-empty mask, while no entry leaves them with the
            // general contact bits.
            if (carrier == nullptr || contact->Attribute(L"contact-caps") == nullptr) continue;
            // When a carrier is listed twice, the later entry replaces the earlier one.
            m_carrierCaps[carrier] = Attribute(*contact, L"contact-caps");
        }
        return true;
    }

    // The current user is dereferenced unchecked, so this may be called only while the session has
    // one.
    const std::wstring& OwnId() const {
        return m_session->GetUserManager().GetCurrentUser()->GetInternalId();
    }

    bool LoadCapabilityFromLocalImpl() {
        const std::wstring text = persistence::load_persistence_user_data(
            persistence::persistence_user_capability, OwnId());
        // Empty text means there is nothing saved to load, and it is turned away before the parser
        // sees it.
        if (text.empty()) return false;
        CXmlDocument document;
        try {
            document.LoadXml(text);
        } catch (const qzsys::xml::CXmlException& e) {
            // A damaged file is no cache: the sign-in goes on without it.
            ClientLogger::BizError(L"Capability", L"LoadCapabilityFromLocal", e.ToErrorMessage());
            return false;
        }
        const CXmlElement* root = document.RootElement();
        // The root and its child must match what SaveCapabilityToLocalImpl writes; a change to the
        // element names has to be made in both places.
        if (root == nullptr || root->Value() != L"results") return false;
        const CXmlElement* userInfo = first_child_element(root, L"user-info");
        if (userInfo == nullptr) return false;
        return LoodCapabilityImpl(userInfo);
    }

    bool SaveCapabilityToLocalImpl() {
        std::wstring xml;
        qzsys::xml::CXmlTextWriter writer(&xml);
        writer.WriteStartElement(L"results");
        writer.WriteStartElement(L"user-info");
        writer.WriteStartElement(L"capability-list");
        // Attributes belong to the element just opened, so the three masks must be written before
        // the first contact element starts.
        writer.WriteAttributeString(L"basic-caps", Hex(m_basicCaps));
        writer.WriteAttributeString(L"contact-caps", Hex(m_contactCaps));
        writer.WriteAttributeString(L"extended-caps", Hex(m_extendedCaps));
        for (const auto& [carrier, caps] : m_carrierCaps) {
            writer.WriteStartElement(L"contact");
            writer.WriteAttributeString(L"carrier", carrier);
            writer.WriteAttributeString(L"contact-caps", Hex(caps));
            writer.WriteEndElement();
        }
        writer.WriteEndElement();
        writer.WriteEndElement();
        writer.WriteEndElement();
        // The text is handed over only after all three outer elements are closed, so that the
        // saved document is complete. The result is true whatever becomes of the write.
        m_session->SavePersistenceUserData(persistence::persistence_user_capability, xml);
        return true;
    }

    bool IsContactCapabilityEnableImpl(const CPerson& person, std::uint64_t mask) const {
        std::uint64_t granted = m_contactCaps;
        // The user's own entry is judged by the contact bits alone. For others the carrier's bits
        // can only take away: contact bits 7 with carrier bits 5 leave 5, so mask 4 passes and
        // mask 2 does not. A carrier without an entry takes nothing away.
        if (person.GetInternalId() != OwnId()) {
            auto it = m_carrierCaps.find(person.GetCarrier());
            if (it != m_carrierCaps.end()) granted &= it->second;
        }
        return Granted(granted, mask);
    }

    std::uint64_t m_basicCaps = 0;
    std::uint64_t m_contactCaps = 0;
    std::uint64_t m_extendedCaps = 0;
    std::map<std::wstring, std::uint64_t> m_carrierCaps;
};

CCapabilityManager::CCapabilityManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

CCapabilityManager::~CCapabilityManager() = default;

bool CCapabilityManager::LoodCapability(const CXmlElement* userInfo) {
    return GetImpl()->LoodCapabilityImpl(userInfo);
}

bool CCapabilityManager::LoadCapabilityFromLocal() {
    return GetImpl()->LoadCapabilityFromLocalImpl();
}

bool CCapabilityManager::SaveCapabilityToLocal() { return GetImpl()->SaveCapabilityToLocalImpl(); }

// Saves the bits as they stand in memory, so the next sign-in can load them from the local file.
bool CCapabilityManager::DoAfterLogout() { return GetImpl()->SaveCapabilityToLocalImpl(); }

// The person plays no part in the answer; the basic bits apply to everyone alike. The extended
// check below works the same way.
bool CCapabilityManager::IsBaseCapabilityEnable(const CPerson&, std::uint64_t mask) const {
    return Granted(GetImpl()->m_basicCaps, mask);
}

bool CCapabilityManager::IsExtendedCapability(const CPerson&, std::uint64_t mask) const {
    return Granted(GetImpl()->m_extendedCaps, mask);
}

bool CCapabilityManager::IsContactCapabilityEnable(const CPerson& person,
                                                   std::uint64_t mask) const {
    return GetImpl()->IsContactCapabilityEnableImpl(person, mask);
}

std::uint64_t CCapabilityManager::GetBasicCaps() const { return GetImpl()->m_basicCaps; }
std::uint64_t CCapabilityManager::GetContactCaps() const { return GetImpl()->m_contactCaps; }
std::uint64_t CCapabilityManager::GetExtendedCaps() const { return GetImpl()->m_extendedCaps; }

// Refers to the live map, which the next load clears and refills; iterators into it must not be
// kept across a load.
const std::map<std::wstring, std::uint64_t>& CCapabilityManager::GetCarrierCaps() const {
    return GetImpl()->m_carrierCaps;
}

// Reads digits up to the first character that is not one in the given base and returns what it has
// so far, so empty text gives 0. In base 16, "1f" gives 1 * 16 + 15 = 31, while "0x1f" stops at
// the "x" and gives 0.
std::uint64_t CCapabilityManager::wcsToUint64(const std::wstring& text, int base) {
    std::uint64_t value = 0;
    for (wchar_t c : text) {
        int digit;
        if (c >= L'0' && c <= L'9')
            digit = c - L'0';
        else if (c >= L'a' && c <= L'z')
            digit = c - L'a' + 10;
        else if (c >= L'A' && c <= L'Z')
            digit = c - L'A' + 10;
        else
            break;
        if (digit >= base) break;
        // Tested before multiplying, because an unsigned overflow would wrap unnoticed. In base 16
        // with digit 15 the limit is 2^60 - 1, which still yields exactly the largest value;
        // anything above it returns the maximum.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base) {
            return std::numeric_limits<std::uint64_t>::max();
        }
        value = value * base + digit;
    }
    return value;
}

}  // namespace qzbiz
