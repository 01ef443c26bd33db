/*
 * Tests a record's level, category or text and answers neutral or deny, never accept, so a match
 * still leaves later filters their say.
 */
#include "qzsys/Filter.h"

namespace qzsys::logimpl {

EFilterDecision CLevelMatchFilter::Decide(const CLoggingInfo& info) const {
    // A mask of 0 denies every level.
    return (m_levelMask & info.GetLevel()) != 0 ? eFilterNeutral : eFilterDeny;
}

EFilterDecision CCategoryMatchFilter::Decide(const CLoggingInfo& info) const {
    return info.GetCategory() == m_category ? eFilterNeutral : eFilterDeny;
}

EFilterDecision CTextMatchFilter::Match(const std::wstring& text) const {
    if (m_pattern.empty() || text.empty() || text.find(m_pattern) != std::wstring::npos) {
        return eFilterNeutral;
    }
    return eFilterDeny;
}

}  // namespace qzsys::logimpl
