// What the personal-group fuzzers share: one session's group manager, and the group list they
// start every input from: two groups with handles of their own, so that a member list or member
// file can name either one and the second stays a bystander to check against.
#ifndef TALVEX_FUZZ_PGROUP_FUZZ_GROUPS_H
#define TALVEX_FUZZ_PGROUP_FUZZ_GROUPS_H

#include <initializer_list>
#include <memory>

#include "qzbiz/core/Session.h"
#include "qzbiz/pgroup/PGroupManager.h"
#include "qzbiz/pgroup/PGroupManagerImpl.h"

// The group manager of one session, made at the first call and kept for the process.
inline qzbiz::CPGroupManagerImpl& PGroupFuzzManager() {
    static qzbiz::CSession* session = [] {
        auto* s = new qzbiz::CSession();
        s->Initialize(1, qzbiz::TAccountData());
        return s;
    }();
    return *session->GetPGroupManager().GetImplementation();
}

inline void ResetToTwoGroups(qzbiz::CPGroupManagerImpl& m) {
    m.ClearGroupList();
    for (const wchar_t* uri : {L"sip:PG1@d.example", L"sip:PG2@d.example"}) {
        auto g = std::make_shared<qzbiz::CPersonalGroup>();
        g->SetUri(uri);
        g->m_handle = m.NextHandle();
        m.m_groups.push_back(g);
    }
}

#endif
