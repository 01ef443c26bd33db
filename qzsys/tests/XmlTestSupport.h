// Helpers shared by the XML tests: a fresh temporary folder, running a
// counterpart tool, and ASCII-only narrowing for test texts.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "qzsys/XmlCommon.h"

namespace qzsys {
namespace xml {
namespace xmltest {

class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/talvex-xml-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) std::abort();
        m_path = made;
    }
    ~TempFolder() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    const std::string& path() const { return m_path; }

    std::string Write(const std::string& name, const std::string& bytes) const {
        std::string file = m_path + "/" + name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

private:
    std::string m_path;
};

struct CommandResult {
    int status;
    std::string output;  // stdout and stderr
};

inline CommandResult RunCommand(const std::string& command) {
    CommandResult result{-1, {}};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.output.append(buffer, n);
    result.status = pclose(pipe);
    return result;
}

// The XmlError that run() raises, or 0 when it raises none.
template <typename Run>
int XmlErrorOf(const Run& run) {
    try {
        run();
    } catch (const CXmlException& e) {
        return e.GetError();
    }
    return 0;
}

// Test texts in these files are ASCII; anything else goes through txtutil.
inline std::string Ascii(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        EXPECT_LT(static_cast<unsigned>(c), 128u);
        out.push_back(static_cast<char>(c));
    }
    return out;
}

}  // namespace xmltest
}  // namespace xml
}  // namespace qzsys
