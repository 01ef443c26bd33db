// A member-list answer comes from the network: any body must complete the
// request exactly once and leave every member with its own handle, never
// crash.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "fuzz/pgroup_fuzz_groups.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/pgroup/PGroupManager.h"
#include "qzbiz/pgroup/PGroupManagerImpl.h"
#include "qzprotocol/PelqMessage.h"
#include "qzsys/TxtUtil.h"

// Wraps the input as the body of a 200 response and hands it straight to the manager's callback,
// with no request sent first. The manager lives on between inputs, so the group list is rebuilt
// each time.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& m = PGroupFuzzManager();
    ResetToTwoGroups(m);
    auto group = m.m_groups.front();
    qzprotocol::pelq::TUplinkPelqPackage package;
    package.type = qzprotocol::pelq::eUplinkReceive;
    package.response = std::make_shared<qzprotocol::pelq::CPelqResponse>(200, L"OK");
    package.response->SetBody(qzsys::txtutil::convert_utf8_to_wcs_lenient(
        std::string_view(reinterpret_cast<const char*>(data), size)));
    int completions = 0;
    // The count is read right after this call, so the completion must run before it returns; a
    // later one would count as zero.
    m.AsyncGetGroupMemberListCallback(package, group,
                                      [&](const qzbiz::CAsyncResult&) { ++completions; });
    if (completions != 1) std::abort();
    for (const auto& g : m.m_groups) {
        // A set drops repeats: handles 5, 5, 6 leave two entries for three members and abort.
        // Handles are compared within one group only.
        std::set<int> handles;
        for (const auto& member : g->Members()) handles.insert(member->m_memberHandle);
        if (handles.size() != g->Members().size()) std::abort();
    }
    return 0;
}
