// Fuzzes the rendering of log records, whose texts often come from the network: the credential
// masking and the record XML. Checks that every record renders as XML that the core's own reader
// loads, and that a registered secret never survives rendering, whatever surrounds it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qzsys/Layout.h"
#include "qzsys/LogRedactor.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlDocument.h"

using namespace qzsys;
using namespace qzsys::logimpl;

namespace {

const std::wstring kSecret = L"Zq7SecretXv";

std::wstring Piece(const uint8_t*& p, const uint8_t* end) {
    const uint8_t* start = p;
    while (p < end && *p != 0) ++p;
    std::wstring text = txtutil::convert_utf8_to_wcs_lenient(
        std::string_view(reinterpret_cast<const char*>(start), p - start));
    if (p < end) ++p;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = (CLogRedactor::RegisterSecret(kSecret), true);
    (void)registered;
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    const int level = size > 0 ? data[0] % 40 : 1;
    std::wstring sub = Piece(p, end), summary = Piece(p, end), detail = Piece(p, end);
    // Place the secret inside the fuzzed text so that masking has to find it among anything.
    summary.insert(summary.size() / 2, kSecret);
    detail.insert(0, kSecret);

    std::wstring masked = summary;
    CLogRedactor::Redact(masked);
    if (masked.find(kSecret) != std::wstring::npos) std::abort();

    // An excerpt of outside text is masked before it is cut, bounded, and a prefix of the
    // masked text (with the full length after it when cut).
    const std::size_t bound = 1 + (size > 1 ? data[1] : 0) % 64;
    const std::wstring excerpt = CLogRedactor::Excerpt(summary, bound);
    if (excerpt.find(kSecret) != std::wstring::npos) std::abort();
    if (masked.size() <= bound) {
        if (excerpt != masked) std::abort();
    } else {
        const std::wstring tail = L"... (" + std::to_wstring(masked.size()) + L" characters)";
        const std::size_t kept = excerpt.size() - tail.size();
        if (excerpt.compare(kept, std::wstring::npos, tail) != 0 || kept > bound ||
            kept + 1 < bound || masked.compare(0, kept, excerpt, 0, kept) != 0) {
            std::abort();
        }
    }

    CLoggingInfo info(static_cast<ELogCategory>(level % 7), sub, static_cast<ELogLevel>(level),
                      summary, detail);
    std::wstring xml;
    info.AppendXmlString(xml, 1767294245LL * 1000000 + level);
    if (xml.find(kSecret) != std::wstring::npos) std::abort();
    try {
        xml::CXmlDocument doc;
        doc.LoadXml(L"<Log>" + xml + xml + L"</Log>");
    } catch (const xml::CXmlException&) {
        std::abort();  // a record that is not well-formed XML spoils the whole log file
    }
    return 0;
}
