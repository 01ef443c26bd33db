/*
 * Runs each record through the filters and, unless one denies it, hands it to the derived class's
 * DoAppend, which can call RenderLocked to get its text from the current layout. The one mutex is
 * not recursive, so code running inside DoAppend or OnClose must use RenderLocked, not the public
 * methods, which would lock it again.
 */
#include "qzsys/Appender.h"

#include <ostream>
#include <streambuf>

namespace qzsys::logimpl {
namespace {

// A stream buffer that appends straight to a wide string, so a layout writes into the text the
// appender passes on without a copy through a string stream.
class CWStringAppendBuf : public std::wstreambuf {
public:
    explicit CWStringAppendBuf(std::wstring& out) : m_out(out) {}

protected:
    std::streamsize xsputn(const wchar_t* s, std::streamsize n) override {
        m_out.append(s, static_cast<size_t>(n));
        return n;
    }
    // No put area is set, so single characters arrive here; returning eof would signal failure to
    // the stream, hence not_eof.
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) m_out += traits_type::to_char_type(c);
        return traits_type::not_eof(c);
    }

private:
    std::wstring& m_out;
};

}  // namespace

CAppenderSkeleton::CAppenderSkeleton() : m_layout(std::make_shared<CSimpleLayout>()) {}

// The derived part is already destroyed here, so OnClose resolves to the empty base version.
CAppenderSkeleton::~CAppenderSkeleton() { CAppenderSkeleton::Close(); }

void CAppenderSkeleton::Close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) return;
    m_closed = true;
    OnClose();
}

void CAppenderSkeleton::Append(const CLoggingInfo& info) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) return;
    // With answers neutral, accept, deny in that order, the record is written, because the third
    // filter is never asked.
    for (const IFilterPtr& filter : m_filters) {
        const EFilterDecision decision = filter->Decide(info);
        if (decision == eFilterDeny) return;
        if (decision == eFilterAccept) break;
    }
    DoAppend(info);
}

void CAppenderSkeleton::SetLayout(ILayoutPtr layout) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_layout = std::move(layout);
}

ILayoutPtr CAppenderSkeleton::GetLayout() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_layout;
}

void CAppenderSkeleton::AppendFilter(IFilterPtr filter) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_filters.push_back(std::move(filter));
}

void CAppenderSkeleton::ClearFilters() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_filters.clear();
}

std::wstring CAppenderSkeleton::RenderLoggingInfo(const CLoggingInfo& info) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::wstring out;
    RenderLocked(info, out);
    return out;
}

void CAppenderSkeleton::RenderLocked(const CLoggingInfo& info, std::wstring& out) {
    // Without a layout, out keeps what it held; otherwise text is added at its end, so a reused
    // string must be cleared first.
    if (!m_layout) return;
    CWStringAppendBuf buf(out);
    std::wostream stream(&buf);
    m_layout->FormatAndAppend(stream, info);
}

}  // namespace qzsys::logimpl
