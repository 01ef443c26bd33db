/*
 * Passes each logged record's XML to a host callback, doing nothing without one.
 */
#include "qzsys/APIAppender.h"

namespace qzsys::logimpl {

void CAPIAppender::DoAppend(const CLoggingInfo& info) {
    if (m_callback == nullptr) return;
    const std::wstring text = info.GetXmlString();
    m_callback(text.c_str());
}

}  // namespace qzsys::logimpl
