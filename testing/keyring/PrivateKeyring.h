// A Secret Service of the tests' own: a private session bus (dbus-daemon with
// no service activation, so nothing else is started behind our back) and a
// gnome-keyring-daemon on it whose login keyring is unlocked with an empty
// password. Its files live in a fresh folder that goes with the object.
//
// The test process talks to it through DBUS_SESSION_BUS_ADDRESS, which the
// constructor sets. The desktop libraries keep the first session bus they
// meet for the life of the process, so one keyring serves every test of a
// process (`SharedPrivateKeyring`).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/CredentialStore.h"

extern char** environ;

namespace talvex::testing {

class CPrivateKeyring {
public:
    CPrivateKeyring() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "talvex-keyring-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        try {
            Start();
        } catch (...) {
            Stop();
            throw;
        }
    }
    // Waits for the credential calls still queued first: GLib ends a process whose session
    // bus closes while one of its calls is under way.
    ~CPrivateKeyring() {
        platform::WaitForQueuedCredentials(std::chrono::seconds(10));
        Stop();
    }
    CPrivateKeyring(const CPrivateKeyring&) = delete;
    CPrivateKeyring& operator=(const CPrivateKeyring&) = delete;

    const std::string& Address() const { return address_; }

    // Holds the service: while held it takes calls but answers none, as a keyring
    // whose unlock dialog is up does. Released by the test, never by a clock.
    void Hold() const { kill(keyringPid_, SIGSTOP); }
    void Release() const { kill(keyringPid_, SIGCONT); }

private:
    void Start() {
        std::filesystem::create_directories(dir_ + "/data");
        std::filesystem::create_directories(dir_ + "/run");
        chmod((dir_ + "/run").c_str(), 0700);
        {
            std::ofstream conf(dir_ + "/bus.conf");
            conf << "<busconfig><type>session</type><listen>unix:dir=" << dir_
                 << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                    "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
        }
        // The bus lives as long as the pipe to its shell's input: if the test
        // process dies, the shell hears the end of its input and stops the bus,
        // and the keyring daemon, losing its bus, stops too.
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        busPid_ = Spawn({"sh", "-c",
                         "dbus-daemon --config-file=\"$0\" --nofork --print-address=1 & d=$!; "
                         "cat >/dev/null; kill $d; wait $d",
                         dir_ + "/bus.conf"},
                        environ, in[0], out[1]);
        close(in[0]);
        busInput_ = in[1];
        close(out[1]);
        FILE* from = fdopen(out[0], "r");
        char line[1024] = {};
        const bool got = fgets(line, sizeof line, from) != nullptr;
        fclose(from);
        address_ = got ? line : "";
        while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r'))
            address_.pop_back();
        if (address_.empty()) throw std::runtime_error("dbus-daemon gave no address");
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);

        std::vector<std::string> env = {
            "DBUS_SESSION_BUS_ADDRESS=" + address_, "XDG_DATA_HOME=" + dir_ + "/data",
            "XDG_RUNTIME_DIR=" + dir_ + "/run", "HOME=" + dir_, "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        int password[2];
        if (pipe2(password, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        keyringPid_ =
            Spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                  envp.data(), password[0], -1);
        close(password[0]);
        // The unlock password is read up to the end of its input: an empty line.
        (void)!write(password[1], "\n", 1);
        close(password[1]);
        WaitForLoginCollection();
    }

    // Ready once the service answers with a default collection.
    void WaitForLoginCollection() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string reply =
                Capture({"dbus-send", "--session", "--print-reply",
                         "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                         "org.freedesktop.Secret.Service.ReadAlias", "string:default"});
            if (reply.find("/org/freedesktop/secrets/collection/") != std::string::npos) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        throw std::runtime_error("gnome-keyring-daemon did not come up");
    }

    static pid_t Spawn(const std::vector<std::string>& argv, char* const* envp, int stdinFd,
                       int stdoutFd) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stdinFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        }
        if (stdoutFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
        return pid;
    }

    static std::string Capture(const std::vector<std::string>& argv) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return {};
        const pid_t pid = Spawn(argv, environ, -1, out[1]);
        close(out[1]);
        std::string text;
        char buffer[512];
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        return text;
    }

    void Stop() {
        if (keyringPid_ > 0) {
            kill(keyringPid_, SIGTERM);
            int status = 0;
            waitpid(keyringPid_, &status, 0);
            keyringPid_ = -1;
        }
        if (busInput_ >= 0) close(busInput_);
        busInput_ = -1;
        if (busPid_ > 0) {
            int status = 0;
            waitpid(busPid_, &status, 0);
            busPid_ = -1;
        }
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }

    std::string dir_;
    std::string address_;
    pid_t busPid_ = -1;  // the shell that holds the bus
    int busInput_ = -1;
    pid_t keyringPid_ = -1;
};

// The keyring shared by every test of the process, started by the first test
// that asks; null (with the reason in `why`) when it could not be started.
inline const CPrivateKeyring* SharedPrivateKeyring(std::string* why) {
    static std::string error;
    static std::unique_ptr<CPrivateKeyring> keyring = [] {
        try {
            return std::make_unique<CPrivateKeyring>();
        } catch (const std::exception& e) {
            error = e.what();
            return std::unique_ptr<CPrivateKeyring>();
        }
    }();
    *why = error;
    return keyring.get();
}

}  // namespace talvex::testing
