// The bridge from this session's manager events to the client interface's two callback tables
// (QzSignalSet.h): each event is flattened into its plain record and handed to the client's
// callback for its slot.
//
// Contract:
// - A manager of the session (BizManagerBase.h): main thread only; built and destroyed by the
//   session, which gives it no initialisation step.
// - Until a table is registered every event is dropped; a null slot is never called and its
//   event record is not even built.
// - Registering a table again replaces it: the earlier connections are dropped first, so every
//   event reaches exactly one callback once.
// - Callbacks run synchronously inside the manager call that raised the event. Texts and
//   arrays of a record live only for that call. The bridge never throws into a manager.
#pragma once

#include "qzbiz/api/QzSignalSet.h"
#include "qzbiz/core/BizManagerBase.h"

namespace qzbiz {

class CSessionEventControllerImpl;

class CSessionEventController
    : public biz_manager_base<CSessionEventController, CSessionEventControllerImpl> {
public:
    CSessionEventController(int agentId, CSession* session);
    ~CSessionEventController() override;

    void SetSessionSignals(_QzSignalSet signals);
    void SetGroupSignals(_QzPGroupSignalSet signals);
};

}  // namespace qzbiz
