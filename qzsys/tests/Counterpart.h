// Runs the real tools our code is checked against (python3, openssl) from the tests.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

// POSIX leaves it to the program to declare this variable; run() hands it to the child, which so
// gets the environment of the test process.
extern char** environ;

namespace qzsys_test {

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and the
        // real name is known only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "talvex-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // With an error_code remove_all reports a file system error instead of throwing it; an
        // exception leaving a destructor would end the test program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would hold the same path, and the first of the two to go would remove the folder
    // under the other.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& bytes) {
    // The stream is flushed and closed on return, so another process can read the whole file right
    // after the call.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct RunResult {
    // Stays -1 when the program could not be started, and is -1 too when a signal ended it.
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs argv[0] (looked up on PATH) with `input` on its standard input; no shell is involved.
inline RunResult run(const std::vector<std::string>& argv, const std::string& input = {}) {
    TempDir dir;
    // The three streams are files and not pipes, so a child with much output cannot block on a
    // full pipe while run() sits in waitpid.
    const std::string in_path = dir.file("stdin"), out_path = dir.file("stdout"),
                      err_path = dir.file("stderr");
    write_file(in_path, input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> args;
    // posix_spawnp wants char* but leaves the strings alone. The pointers lead into argv, which
    // outlives the call, and the null pointer added below ends the list.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    RunResult result;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, and there is no child to wait for in this
    // case.
    if (rc != 0) {
        result.err = "cannot start " + argv[0];
        return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

// Runs a python3 script (Debian's interpreter, with python3-cryptography) on `input`.
inline RunResult python(const std::string& script, const std::string& input = {}) {
    // With -c the script travels as an argument, which leaves standard input free for the data.
    return run({TALVEX_PYTHON, "-c", script}, input);
}

inline std::string random_bytes(std::mt19937& rng, std::size_t n) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(byte(rng));
    return out;
}

inline std::string to_hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: a negative char would index before the table. Byte 0xAF gives
    // digits[10] and digits[15], so "af".
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

inline std::string from_hex(const std::string& hex) {
    std::string out;
    // Setting bit 0x20 turns a capital into a small letter: 'F' (0x46) becomes 'f', and 'f' - 'a'
    // + 10 is 15. Other characters are not checked for.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    // An odd last digit is dropped: "abc" gives the single byte 0xAB.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
    return out;
}

// Splits the tool's output into lines (without their line ends).
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        // A last line without a line end still counts, while a final line end adds no empty line:
        // "a\n\nb" gives "a", "" and "b", and "a\n" gives only "a".
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return out;
}

}  // namespace qzsys_test
