// Test-side handle on testing/navigation/nav_server.py: a scripted navigation
// service with two loopback listeners ("primary" and "candidate") that
// answers from files the test writes and logs every request it received, as
// a real XML parser read it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"

namespace talvex::testing {

// Runs the script as a child process and exchanges files with it through a fresh temporary folder.
// The constructor passes the folder to the script and reads "key=value" port lines until "ready",
// and Url builds addresses from those ports. Replies go out as files in the folder, and requests
// come back from a log there that is read anew on each call. Stop ends the child and deletes the
// folder, log included.
class CNavServer {
public:
    struct TRequest {
        std::string listener, method, path, contentType, outline;
    };

    CNavServer() : dir_(MakeDir()), child_("testing/navigation/nav_server.py", {dir_}) {
        std::string line;
        while (child_.ReadLine(line) && line != "ready") {
            const auto eq = line.find('=');
            // The line "primary_port=40123" stores 40123 under "primary_port", the key that Url
            // forms from "primary".
            if (eq != std::string::npos)
                ports_[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
        }
        child_.CloseOutput();
        if (!ports_.count("primary_port") || !ports_.count("candidate_port")) {
            // The destructor does not run when the constructor throws, so the folder must be
            // removed here.
            Stop();
            throw std::runtime_error("navigation server did not start");
        }
    }
    ~CNavServer() { Stop(); }
    CNavServer(const CNavServer&) = delete;
    CNavServer& operator=(const CNavServer&) = delete;

    std::wstring Url(const std::string& listener,
                     const std::string& path = "/nav/getsystemconfig.aspx") const {
        // An unknown listener name makes at() throw std::out_of_range.
        const std::string url =
            "http://127.0.0.1:" + std::to_string(ports_.at(listener + "_port")) + path;
        return std::wstring(url.begin(), url.end());
    }

    // `status` is an HTTP status, or "close" to drop the connection unanswered.
    void SetReply(const std::string& listener, const std::string& status,
                  const std::string& body = {}) const {
        Write(listener + ".status", status);
        Write(listener + ".body", body);
    }

    std::vector<TRequest> Requests() const {
        // If the log cannot be opened, the loop reads nothing and the result is empty.
        std::ifstream in(dir_ + "/requests.log");
        std::vector<TRequest> requests;
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            TRequest r;
            std::getline(fields, r.listener, '\t');
            std::getline(fields, r.method, '\t');
            std::getline(fields, r.path, '\t');
            std::getline(fields, r.contentType, '\t');
            // Takes the rest of the line, so tabs inside the outline survive.
            std::getline(fields, r.outline);
            requests.push_back(r);
        }
        return requests;
    }

private:
    void Write(const std::string& name, const std::string& bytes) const {
        const std::string path = dir_ + "/" + name;
        {
            std::ofstream out(path + ".tmp", std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        // The rename swaps in the finished file in one step, so a reader never meets a
        // half-written one.
        std::filesystem::rename(path + ".tmp", path);
    }

    static std::string MakeDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "talvex-nav-XXXXXX").string();
        // mkdtemp overwrites the X characters in place, leaving the real path in `pattern`.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        return pattern;
    }

    void Stop() {
        child_.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Must stay declared before child_: members are initialised in this order, and child_ takes
    // the path as an argument.
    std::string dir_;
    CChildProcess child_;
    std::map<std::string, int> ports_;
};

}  // namespace talvex::testing
