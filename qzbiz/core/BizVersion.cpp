/*
 * Compares version texts for equality only; -1 does not mean older.
 */
#include "qzbiz/core/BizVersion.h"

namespace qzbiz {

int CBizVersion::Compare(const std::wstring& version) const {
    return version == m_version ? 0 : -1;
}

}  // namespace qzbiz
