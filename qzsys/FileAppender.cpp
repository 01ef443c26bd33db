#include "qzsys/FileAppender.h"

#include <exception>

#include "qzsys/TxtUtil.h"

namespace qzsys::logimpl {

CFileAppender::~CFileAppender() { Close(); }

bool CFileAppender::Init() {
    return m_file.Open(m_fileName, std::ios::in | std::ios::out | std::ios::app | std::ios::binary,
                       0);
}

void CFileAppender::DoAppend(const CLoggingInfo& info) {
    try {
        if (!Init()) return;
        m_text.clear();
        RenderLocked(info, m_text);
        if (m_file.Write(txtutil::convert_wcs_to_utf8(m_text))) {
            m_file.Flush();
        } else {
            m_file.Close();  // a stream that failed (disk full) stays failed; reopen next time
        }
    } catch (const std::exception&) {
        // A log write never reports an error; the record is lost for this file only.
    }
}

void CFileAppender::OnClose() { m_file.Close(); }

}  // namespace qzsys::logimpl
