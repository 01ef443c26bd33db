// The free-form date parser reads dates sent by the service: any text must
// parse or fail cleanly, and a parse must land near the calendar range.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qzsys/PcTime.h"
#include "qzsys/TxtUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring text = qzsys::txtutil::convert_utf8_to_wcs_lenient(
        std::string_view(reinterpret_cast<const char*>(data), size));
    qzsys::CPcTime time(42);
    if (!qzsys::CPcTime::FromString(text, time)) {
        if (time.ToInt64Value() != 42) std::abort();
        return 0;
    }
    // Within the 32-bit seconds range, widened by the largest numeric zone offset (99:99).
    constexpr std::int64_t kSlack = (99 * 60 + 99) * 60LL;
    const std::int64_t seconds = time.ToInt64Value() / 1000000;
    if (seconds < INT32_MIN - kSlack || seconds > INT32_MAX + kSlack) std::abort();
    return 0;
}
