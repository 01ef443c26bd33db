// Reads our wire units back with python3's struct and xml.etree, so that the
// tests check the bytes against an independent reader, not our own parser.
#pragma once

#include <string>
#include <vector>

#include "qzftlib/FileSessionHelper.h"
#include "qzsys/tests/Counterpart.h"

namespace qzftlib_test {

// One line per unit: header fields, then the payload as JSON (tag, attributes
// in document order, children), or "-" for no payload.
inline const char* kUnitReader = R"PY(
import json, struct, sys
import xml.etree.ElementTree as ET
data = open(sys.argv[1], 'rb').read()
pos = 0
def tree(e):
    return [e.tag, [[k, v] for k, v in e.attrib.items()], [tree(c) for c in e]]
while pos < len(data):
    kind, tunnel, extend, command, length = struct.unpack_from('<BBIqH', data, pos)
    assert struct.calcsize('<BBIqH') == 16
    assert length <= 31000, length
    payload = data[pos + 16:pos + 16 + length]
    assert len(payload) == length
    pos += 16 + length
    body = json.dumps(tree(ET.fromstring(payload.decode('utf-8'))), separators=(',', ':'), ensure_ascii=False) if length else '-'
    print(kind, tunnel, extend, command, length, body)
)PY";

inline std::vector<std::string> ReadUnitsWithPython(const std::vector<qzftlib::TPoolData>& units) {
    qzsys_test::TempDir dir;
    std::string bytes;
    for (const auto& u : units)
        bytes.append(reinterpret_cast<const char*>(u.Bytes()), u.WireSize());
    qzsys_test::write_file(dir.file("units"), bytes);
    qzsys_test::write_file(dir.file("reader.py"), kUnitReader);
    auto result = qzsys_test::run({"python3", dir.file("reader.py"), dir.file("units")});
    std::vector<std::string> lines;
    if (result.exit_code != 0) {
        lines.push_back("python failed: " + result.err);
        return lines;
    }
    std::size_t start = 0;
    while (start < result.out.size()) {
        std::size_t nl = result.out.find('\n', start);
        if (nl == std::string::npos) nl = result.out.size();
        lines.push_back(result.out.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

}  // namespace qzftlib_test
