// python frames a settings document the way the service does: UTF-8, raw
// deflate ending in a sync flush, the gzip-style header and trailer, Base64.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "qzsys/TxtUtil.h"
#include "qzsys/tests/Counterpart.h"

namespace qzbiz_test {

inline std::wstring ServiceCopy(const std::string& documentUtf8) {
    const char kEncode[] = R"(
import sys, base64, struct, zlib
text = sys.stdin.buffer.read()
c = zlib.compressobj(-1, zlib.DEFLATED, -15, 9, 0)
d = c.compress(text) + c.flush(zlib.Z_SYNC_FLUSH)
sys.stdout.write(base64.b64encode(b'\x1f\x8b\x08\x00\0\0\0\0\x04\x00' + d + struct.pack('<II', 0, len(text))).decode())
)";
    auto result = qzsys_test::python(kEncode, documentUtf8);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return qzsys::txtutil::convert_utf8_to_wcs(result.out);
}

}  // namespace qzbiz_test
