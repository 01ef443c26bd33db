// A message of a conversation: body, id, extend text, sender, receivers, time
// and type. A plain value held by shared pointer; main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qzbiz/core/Participant.h"
#include "qzsys/PcTime.h"

namespace qzbiz {

enum EMessageType {
    MESSAGE_TYPE_NONE = 0,
    MESSAGE_TYPE_ADD_BUDDY = 256,  // the record of an add-buddy request
};

class CMessage {
public:
    CMessage() : m_time(qzsys::CPcTime::Now()) {}

    std::wstring m_body;
    std::wstring m_id;
    std::wstring m_extend;
    std::shared_ptr<CParticipant> m_sender;
    std::vector<std::shared_ptr<CParticipant>> m_receivers;
    qzsys::CPcTime m_time;
    int m_type = MESSAGE_TYPE_NONE;
};

}  // namespace qzbiz
