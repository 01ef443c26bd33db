// One-to-one and multi-party conversations and their signalling dialogs.
// Today a seam: only the wiring described below exists, and what it hears is ignored.
//
// A manager of the session (BizManagerBase.h): main thread only. Initialize
// connects it to the login manager and the signed-in connection manager; Clear
// removes its session timers (there are no conversations to close yet).
#pragma once

#include <boost/signals2/signal.hpp>
#include <memory>

#include "qzbiz/core/BizManagerBase.h"

namespace qzbiz {

class CImDialog;
struct TDialogStatusChangedArgs;
class CConversationManagerImpl;

class CConversationManager
    : public biz_manager_base<CConversationManager, CConversationManagerImpl> {
public:
    // A dialog of a conversation changed its state; the file-sharing and
    // file-transfer managers follow it.
    using DialogStatusChangedSignal = boost::signals2::signal<void(
        const std::shared_ptr<CImDialog>&, const TDialogStatusChangedArgs&)>;

    CConversationManager(int agentId, CSession* session);
    ~CConversationManager() override;

    void Initialize();
    void Clear();

    DialogStatusChangedSignal& GetDialogStatusChangedSignal() { return m_dialogStatusChanged; }

private:
    DialogStatusChangedSignal m_dialogStatusChanged;
};

}  // namespace qzbiz
