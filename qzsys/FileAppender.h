// The appender of one log file: each record's text, as UTF-8 without a byte-order mark, right
// after the previous one, flushed at once so that a crash loses nothing already written.
//
// The file is opened for reading and appending at the first record and kept open while it
// exists; when it has disappeared (deleted by hand, say) the next record creates it again.
// Failures to open, convert or write are swallowed: that record is lost for this file only.
#pragma once

#include <string>

#include "qzsys/Appender.h"
#include "qzsys/QzFile.h"

namespace qzsys::logimpl {

class CFileAppender : public CAppenderSkeleton {
public:
    explicit CFileAppender(std::wstring fileName) : m_fileName(std::move(fileName)) {}
    ~CFileAppender() override;

    const std::wstring& GetFileName() const { return m_fileName; }

protected:
    void DoAppend(const CLoggingInfo& info) override;
    void OnClose() override;

private:
    bool Init();

    std::wstring m_fileName;
    file::CQzFile m_file;
    std::wstring m_text;  // reused for every record, to spare an allocation each time
};

}  // namespace qzsys::logimpl
