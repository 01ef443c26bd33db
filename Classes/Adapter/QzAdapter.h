// The core adapter: the one current agent of the desktop client, its creation for a login
// with the two callback tables registered once, its deletion, and the event handlers that
// turn each core event into calls on the login state machine and the window-side models.
//
// Contract: main thread only; the core raises every event there. Handlers copy what they keep
// before returning (the records' texts live for the call only). The adapter never makes up an
// agent id: 0 means none.
#pragma once

#include <cstdint>
#include <string>

#include "qzlib/QzLib.h"

namespace qzadapter {

bool create_agent_handle(_QzLoginAccountData account);
int32_t get_agent_handle();
int destroy_agent_handle();

// The session table as the client fills it (slots without a handler stay null).
_QzSignalSet MakeSignalSet();
_QzPGroupSignalSet MakePGroupSignalSet();

// The core status → client state table: 0→2, 2→3, 4→4, 8→5, 16→6; -1 for anything else.
int MapCoreStatus(int32_t coreStatus);

// Slot 0, reachable for tests: a 2→2 report with reason bits is a sign-in step and ignored.
void OnLogonStatusChangedSignal(int32_t agent, _QzLogonStatusChangedArgs args);

}  // namespace qzadapter

namespace qzRequireCertificate {

// An owned copy of a verification request, safe to keep after the callback returned.
struct qzRequireCertificateCodeArgs {
    int32_t handle = 0;
    uint8_t kind = 0;
    std::wstring algorithm, reason, tips;
    uint8_t flag = 0;
    std::wstring referenceUrl;
};

void ToShowCertificateDlg(int32_t agent, const qzRequireCertificateCodeArgs& args);

}  // namespace qzRequireCertificate
