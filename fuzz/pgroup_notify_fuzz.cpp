// A group notice comes from the network: any BENOTIFY body must be applied or ignored without
// a crash, every joined group and every member keeps a handle of its own, the counts stay
// sane, and what is kept for invitations and for members known from notices stays bounded.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "fuzz/pgroup_fuzz_groups.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/pgroup/PGroupManager.h"
#include "qzbiz/pgroup/PGroupManagerImpl.h"
#include "qzprotocol/PelqEventHeader.h"
#include "qzprotocol/PelqMessage.h"
#include "qzsys/TxtUtil.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& m = PGroupFuzzManager();
    ResetToTwoGroups(m);
    m.m_deletedGroups.clear();
    // The first group has a loaded member list, so the member notices have something to change.
    auto first = m.m_groups.front();
    for (const wchar_t* uri : {L"sip:1@d.example", L"sip:2@d.example"}) {
        auto member = std::make_shared<qzbiz::CPGroupMember>(first->m_handle);
        member->m_memberHandle = m.NextHandle();
        member->m_uri.Parse(uri);
        member->m_online = true;
        first->m_members.push_back(member);
    }
    first->m_currentMemberCount = 2;
    first->m_onlineMemberCount = 2;

    // The first byte picks the event header, the rest is the body.
    const bool presence = size > 0 && (data[0] & 1);
    auto request = std::make_shared<qzprotocol::pelq::CPelqRequest>(L"BN", L"sip:900@d.example");
    request->AddHeader(std::make_shared<qzprotocol::pelq::CPelqEventHeader>(presence ? L"PGpresence"
                                                                                     : L"PGGroup"));
    if (size > 0) {
        request->SetBody(qzsys::txtutil::convert_utf8_to_wcs_lenient(
            std::string_view(reinterpret_cast<const char*>(data + 1), size - 1)));
    }
    m.OnReceivePackage(qzprotocol::pelq::TDownlinkPelqPackage{request});

    std::set<int> groups;
    for (const auto& g : m.m_groups) {
        Check(groups.insert(g->m_handle).second);
        std::set<int> members;
        for (const auto& member : g->Members())
            Check(members.insert(member->m_memberHandle).second);
        Check(g->m_onlineMemberCount >= 0);
    }
    Check(m.m_groups.size() <= 3);
    Check(m.m_invitedGroups.size() <= qzbiz::CPGroupManagerImpl::kMaxInvitedGroups);
    for (const auto& [handle, known] : m.m_noticeMembers)
        Check(known.size() <= qzbiz::CPGroupManagerImpl::kMaxNoticeMembersPerGroup);
    return 0;
}
