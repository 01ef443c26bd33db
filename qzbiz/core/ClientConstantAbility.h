// The fixed abilities the client program announces at initialisation, one
// bit each. The desktop client passes 0x2010003: HTML conversations, nudges,
// personal groups and history. A plain value; main thread.
#pragma once

#include <cstdint>

namespace qzbiz {

class CClientConstantAbility {
public:
    void SetClientConstantAbility(uint32_t bits) { m_bits = bits; }
    uint32_t GetClientConstantAbility() const { return m_bits; }

    bool ConversationHtml() const { return Has(0x1); }
    bool ConversationNudge() const { return Has(0x2); }
    bool ConversationShareBackground() const { return Has(0x4); }
    bool TalvexGroups() const { return Has(0x10000); }
    bool WeatherReport() const { return Has(0x1000000); }
    bool HistoryMessage() const { return Has(0x2000000); }
    bool ForceMessageToSmsOnAway() const { return Has(0x4000000); }

private:
    bool Has(uint32_t mask) const { return (m_bits & mask) != 0; }

    uint32_t m_bits = 0;
};

}  // namespace qzbiz
