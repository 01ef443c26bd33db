// The capability masks that the service grants to the signed-in user: basic,
// contact, extended, and a contact mask per carrier. The bits are opaque here;
// the manager only answers whether a set of them is granted.
//
// Contract:
// - A manager of the session (BizManagerBase.h): main thread only; built and
//   destroyed by the session, which gives it no initialisation step.
// - The masks come from the registration answer's "capability-list" and are
//   kept in "_Capability.dat" of the signed-in user. A damaged file reads as
//   no file: nothing here throws.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "qzbiz/core/BizManagerBase.h"

namespace qzsys::xml {
class CXmlElement;
}

namespace qzbiz {

class CPerson;
class CCapabilityManagerImpl;

class CCapabilityManager : public biz_manager_base<CCapabilityManager, CCapabilityManagerImpl> {
public:
    CCapabilityManager(int agentId, CSession* session);
    ~CCapabilityManager() override;

    // Replaces the masks from a "user-info" element (may be null); false, with
    // the masks kept and the carrier table emptied, when it has no list.
    bool LoodCapability(const qzsys::xml::CXmlElement* userInfo);
    bool LoadCapabilityFromLocal();
    bool SaveCapabilityToLocal();
    bool DoAfterLogout();

    // Whether every bit of the mask is granted (an empty mask always is). The
    // person is consulted only by the contact test.
    bool IsBaseCapabilityEnable(const CPerson& person, std::uint64_t mask) const;
    bool IsExtendedCapability(const CPerson& person, std::uint64_t mask) const;
    bool IsContactCapabilityEnable(const CPerson& person, std::uint64_t mask) const;

    std::uint64_t GetBasicCaps() const;
    std::uint64_t GetContactCaps() const;
    std::uint64_t GetExtendedCaps() const;
    const std::map<std::wstring, std::uint64_t>& GetCarrierCaps() const;

    // The hexadecimal reading of the masks: digits up to the first other
    // character, none giving 0; more than 64 bits saturate at all ones.
    static std::uint64_t wcsToUint64(const std::wstring& text, int base = 16);
};

}  // namespace qzbiz
