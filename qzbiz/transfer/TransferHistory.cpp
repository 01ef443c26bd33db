#include "qzbiz/transfer/TransferHistory.h"

#include "qzbiz/core/Participant.h"
#include "qzbiz/message/Message.h"

namespace qzbiz {

bool SaveTransferHistory(CHistoryManager& history, const TTransferHistoryEntry& entry,
                         const qzsys::CPcTime& now) {
    // An id made of the second alone would make a second transfer finishing
    // within the same second replace the first in the store; the local id
    // generator mixes in a sequence number.
    const std::wstring id = GenerateLocalMessageId(L"transfer:" + entry.localPath, now);
    std::vector<_QhParticipant> receivers;
    for (const auto& r : entry.receivers)
        receivers.push_back(CHistoryManager::ConvertToPartcipant(r));
    _QhTransferFilesHistoryMessage m{};
    m.messageId = id.c_str();
    m.time = CHistoryManager::ConvertToSimpleTime(now.ToLocalDateTime());
    m.peer = nullptr;
    m.sender = CHistoryManager::ConvertToPartcipant(entry.sender);
    m.receivers = receivers.data();
    m.receiverCount = static_cast<uint32_t>(receivers.size());
    m.body = entry.localPath.c_str();
    m.status = entry.offering ? 1 : 3;
    m.kind = entry.folder ? kTransferHistoryFolder : kTransferHistoryFile;
    return history.SaveTransferFilesMessage(m);
}

}  // namespace qzbiz
