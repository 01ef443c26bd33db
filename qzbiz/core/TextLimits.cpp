/*
 * Cuts a text to a limit and writes the field only when the kept part differs from it.
 */
#include "qzbiz/core/TextLimits.h"

#include "qzsys/TxtUtil.h"

namespace qzbiz {

bool AssignCutText(std::wstring& field, std::wstring_view text, std::size_t limit) {
    const std::wstring_view kept = text.substr(0, qzsys::txtutil::wcs_cut_length(text, limit));
    if (field == kept) return false;
    field.assign(kept);
    return true;
}

}  // namespace qzbiz
