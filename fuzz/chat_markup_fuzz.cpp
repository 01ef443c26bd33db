// A peer's chat body through the received view's markup reader: the quick reading of the shape
// inputs write and the XML reader must agree on every body, and neither may crash or hang.
// Input bytes are UTF-16LE code units, so surrogates and non-ASCII names occur too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Classes/ChatViews/ImMessageMarkup.h"

using namespace chatmarkup;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::wstring body;
    for (size_t i = 0; i + 1 < size; i += 2)
        body.push_back(static_cast<wchar_t>(data[i] | data[i + 1] << 8));
    const ReceivedMessage a = ReadMarkup(body);
    const ReceivedMessage b = ReadMarkupWithXmlReader(body, nullptr);
    const bool same = a.plain == b.plain && a.face == b.face && a.viewSize == b.viewSize &&
                      a.weight == b.weight && a.rgb == b.rgb && a.bold == b.bold &&
                      a.italic == b.italic && a.underline == b.underline && a.strike == b.strike &&
                      a.runs == b.runs;
    if (!same) std::abort();
    (void)RunsText(a.runs);
    return 0;
}
