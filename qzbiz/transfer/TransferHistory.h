// The history record of a finished file or folder transfer.
//
// Main thread only (it hands the record to the session's history manager,
// which queues it to the store). Each record gets an id of its own, so two
// transfers that finish in the same second both stay in the history.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qzbiz/core/HistoryManager.h"
#include "qzsys/PcTime.h"

namespace qzbiz {

class CParticipant;

constexpr int kTransferHistoryFile = 0x10;
constexpr int kTransferHistoryFolder = 0x40;

struct TTransferHistoryEntry {
    bool offering = true;    // status 1 on the offering end, 3 on the receiving end
    bool folder = false;     // message type 64, else 16
    std::wstring localPath;  // the path sent, or the full path of what was received
    std::shared_ptr<CParticipant> sender;
    std::vector<std::shared_ptr<CParticipant>> receivers;
};

// False when the history manager did not take the record (no history agent).
bool SaveTransferHistory(CHistoryManager& history, const TTransferHistoryEntry& entry,
                         const qzsys::CPcTime& now);

}  // namespace qzbiz
