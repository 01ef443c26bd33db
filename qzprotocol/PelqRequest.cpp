/*
 * Normalises a request's method and URI as they come in, so that the start line is later a plain
 * join of stored parts.
 */
#include "qzprotocol/PelqRequest.h"

#include "qzsys/TxtUtil.h"

namespace qzprotocol::pelq {

using namespace qzsys::txtutil;

CPelqRequest::CPelqRequest(std::wstring method) : m_method(std::move(method)) {
    wcs_trim(m_method, kPelqBlanks);
    wcs_make_upper(m_method);
}

CPelqRequest::CPelqRequest(std::wstring method, std::wstring uri)
    : CPelqRequest(std::move(method)) {
    Uri(std::move(uri));
}

void CPelqRequest::Uri(std::wstring uri) {
    m_uri = std::move(uri);
    wcs_trim(m_uri, kPelqBlanks);
}

std::wstring CPelqRequest::GetFirstLine() const {
    std::wstring line;
    line.reserve(m_method.size() + m_uri.size() + Version().size() + 2);
    line.append(m_method).append(1, L' ').append(m_uri).append(1, L' ').append(Version());
    return line;
}

bool CPelqRequest::StartLineIsWritable() const {
    // Trimming works only at the ends, so a line break in the middle of either text is still there
    // to be found here.
    return !HoldsLineBreak(m_method) && !HoldsLineBreak(m_uri);
}

}  // namespace qzprotocol::pelq
