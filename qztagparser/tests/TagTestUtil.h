// Shared helpers of the tag parser tests: a compact tree notation and the
// bridge to the python3 counterpart.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qztagparser/TagElement.h"
#include "qztagparser/TagNodeCollection.h"

namespace qztagparser::testing {

// name, flags ("/" self-closed, "!" closed by a closing tag), attributes in
// parentheses, children in brackets; text in double quotes. Example:
// «<b>hi</b><br/>» is  b!["hi"] br/[]
inline std::wstring Dump(const CTagNodeCollection& nodes);

inline std::wstring Dump(const CTagNode& node) {
    if (node.IsText()) return L"\"" + node.GetText() + L"\"";
    const auto& e = static_cast<const CTagElement&>(node);
    std::wstring out = e.GetName();
    if (e.IsSelfClosed()) out += L"/";
    if (e.IsExplicitlyTerminated()) out += L"!";
    if (e.Attributes().Count() > 0) {
        out += L"(";
        for (int i = 0; i < e.Attributes().Count(); ++i) {
            if (i) out += L" ";
            out += e.Attributes().GetAt(i)->GetName() + L"=" + e.Attributes().GetAt(i)->GetValue();
        }
        out += L")";
    }
    return out + L"[" + Dump(e.Nodes()) + L"]";
}

inline std::wstring Dump(const CTagNodeCollection& nodes) {
    std::wstring out;
    for (const auto& node : nodes) {
        if (!out.empty()) out += L" ";
        out += Dump(*node);
    }
    return out;
}

// UTF-16 code units as little-endian hexadecimal: how the tests hand wide
// text to python3 and back without converting it themselves.
inline std::string ToHex16(const std::wstring& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (wchar_t c : s) {
        unsigned u = static_cast<unsigned>(c) & 0xFFFF;
        for (unsigned b : {u & 0xFF, u >> 8}) {
            out += digits[b >> 4];
            out += digits[b & 0xF];
        }
    }
    return out;
}

inline std::wstring FromHex16(const std::string& hex) {
    std::wstring out;
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (size_t i = 0; i + 3 < hex.size(); i += 4) {
        unsigned lo = nibble(hex[i]) << 4 | nibble(hex[i + 1]);
        unsigned hi = nibble(hex[i + 2]) << 4 | nibble(hex[i + 3]);
        out += static_cast<wchar_t>(hi << 8 | lo);
    }
    return out;
}

// Runs qztagparser/tests/tag_oracle.py in mode over the texts (one per line)
// and returns its output lines.
inline std::vector<std::string> RunOracle(const std::string& mode,
                                          const std::vector<std::wstring>& texts) {
    char dir[] = "/tmp/tagoracleXXXXXX";
    if (!mkdtemp(dir)) ADD_FAILURE() << "mkdtemp";
    const std::string in = std::string(dir) + "/in.txt", out = std::string(dir) + "/out.txt";
    {
        std::ofstream f(in);
        for (const auto& t : texts) f << ToHex16(t) << "\n";
    }
    const std::string command = std::string(TALVEX_PYTHON) + " " + TALVEX_SOURCE_DIR +
                                "/qztagparser/tests/tag_oracle.py " + mode + " " + dir + " < " +
                                in + " > " + out;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<std::string> lines;
    std::ifstream f(out);
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    std::system(("rm -rf " + std::string(dir)).c_str());
    return lines;
}

}  // namespace qztagparser::testing
