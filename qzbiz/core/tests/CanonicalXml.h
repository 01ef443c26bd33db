// Compares the XML texts the client writes with the expected ones by python's canonical form.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "qzsys/TxtUtil.h"
#include "qzsys/tests/Counterpart.h"

namespace qzbiz_test {

// python's C14N of each "ours\texpected" pair: "same" or both forms.
inline std::vector<std::string> Canonical(
    const std::vector<std::pair<std::wstring, std::string>>& pairs) {
    qzsys_test::TempDir dir;
    std::string input;
    for (const auto& [ours, expected] : pairs)
        input += qzsys::txtutil::convert_wcs_to_utf8(ours) + "\t" + expected + "\n";
    qzsys_test::write_file(dir.file("c.py"), R"PY(
import sys, xml.etree.ElementTree as ET
for line in sys.stdin.read().splitlines():
    a, b = line.split('\t')
    ca, cb = ET.canonicalize(a), ET.canonicalize(b)
    print('same' if ca == cb else ca + ' != ' + cb)
)PY");
    auto r = qzsys_test::run({"python3", dir.file("c.py")}, input);
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < r.out.size()) {
        std::size_t nl = r.out.find('\n', start);
        out.push_back(r.out.substr(start, nl - start));
        start = nl + 1;
    }
    if (r.exit_code != 0) out.push_back(r.err);
    return out;
}

}  // namespace qzbiz_test
