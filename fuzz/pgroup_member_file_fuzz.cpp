// The member file is read back from disk, where anything may have been
// written: any content (envelope or plain XML) must load or be passed over,
// and the save that follows must still write the lists held, never crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz/pgroup_fuzz_groups.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/pgroup/PGroupManager.h"
#include "qzbiz/pgroup/PGroupManagerImpl.h"
#include "qzsys/TxtUtil.h"

namespace {

qzbiz::CPGroupManagerImpl& Manager() {
    static qzbiz::CSession* session = [] {
        char pattern[] = "/tmp/talvex-pgfuzz-XXXXXX";
        const char* dir = mkdtemp(pattern);
        qzbiz::persistence::init_cache_path(qzsys::txtutil::convert_utf8_to_wcs(dir) + L"/");
        auto* s = new qzbiz::CSession();
        qzbiz::TAccountData account;
        account.m_internalId = L"9001";
        s->Initialize(1, account);
        return s;
    }();
    return *session->GetPGroupManager().GetImplementation();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& m = Manager();
    ResetToTwoGroups(m);
    // The file as it lies on disk: the store reads the envelope or plain XML.
    const std::wstring path = qzbiz::persistence::get_persistence_user_file_path(
                                  qzbiz::persistence::persistence_user_pg_member_info, L"9001") +
                              L".xml";
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        FILE* f = std::fopen(qzsys::txtutil::convert_wcs_to_utf8(path).c_str(), "wb");
        if (!f) return 0;
        std::fwrite("\xEF\xBB\xBF", 1, 3, f);
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    m.GetGroupMemberList(m.m_groups.front(), nullptr);
    m.GetGroupMemberList(m.m_groups.back(), nullptr);
    // A list in memory makes the save write whatever the old file held.
    auto member = std::make_shared<qzbiz::CPGroupMember>(m.m_groups.front()->m_handle);
    member->m_uri = qzbiz::COrvUri(L"sip:501@d.example");
    member->m_memberHandle = m.NextHandle();
    m.m_groups.front()->m_members = {member};
    m.SavePGroupMemberLocalFile();
    return 0;
}
