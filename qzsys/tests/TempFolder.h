// A fresh temporary folder per test, removed with everything in it afterwards.
#pragma once

#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace qzsys::testing {

class CTempFolder {
public:
    CTempFolder() {
        std::string pattern = (boost::filesystem::temp_directory_path() / "talvex-XXXXXX").string();
        // mkdtemp replaces the X's in place and creates the folder, so it needs a writable buffer,
        // which then holds the real path.
        if (::mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~CTempFolder() {
        boost::system::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the program.
        boost::filesystem::remove_all(m_path, ec);
    }
    // A copy's destructor would remove the folder while the original still uses it.
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

}  // namespace qzsys::testing
