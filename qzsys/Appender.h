// Appenders: one destination of log records (a file, the host's callback).
//
// Contract:
// - Appenders are written to on the logging thread only (ThreadLogger.h). Each still guards its
//   layout, filters and closed flag with its own mutex, so configuring one from another thread
//   is safe; the mutex is held while the record is written, and an appender never calls out to
//   code that could log.
// - `Append` asks the filters (Filter.h) and writes the record when it passes; it never reports
//   an error: a record that cannot be written is lost for this appender only.
// - A closed appender writes nothing. Destroying an appender closes it, once.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qzsys/Filter.h"
#include "qzsys/Layout.h"

namespace qzsys::logimpl {

class IAppender {
public:
    virtual ~IAppender() = default;
    virtual void Close() = 0;
    virtual void Append(const CLoggingInfo& info) = 0;
    virtual void SetLayout(ILayoutPtr layout) = 0;
    virtual ILayoutPtr GetLayout() = 0;

protected:
    // Writes one record that passed the filters; called with the appender's mutex held.
    virtual void DoAppend(const CLoggingInfo& info) = 0;
};

class CAppenderSkeleton : public IAppender {
public:
    CAppenderSkeleton();
    ~CAppenderSkeleton() override;
    CAppenderSkeleton(const CAppenderSkeleton&) = delete;
    CAppenderSkeleton& operator=(const CAppenderSkeleton&) = delete;

    void Close() override;
    void Append(const CLoggingInfo& info) override;
    void SetLayout(ILayoutPtr layout) override;
    ILayoutPtr GetLayout() override;

    void AppendFilter(IFilterPtr filter);
    void ClearFilters();
    // The layout's text for a record.
    std::wstring RenderLoggingInfo(const CLoggingInfo& info);

protected:
    // Releases what the appender holds; called once, with the mutex held. Derived classes whose
    // resources need it call `Close` from their own destructor.
    virtual void OnClose() {}
    void RenderLocked(const CLoggingInfo& info, std::wstring& out);

private:
    std::mutex m_mutex;
    ILayoutPtr m_layout;
    std::vector<IFilterPtr> m_filters;
    bool m_closed = false;
};

using IAppenderPtr = std::shared_ptr<IAppender>;

}  // namespace qzsys::logimpl
