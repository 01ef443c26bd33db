// The login service fixture against the real service: what the ready line gives, the control
// commands, and a first REGISTER over raw TCP answered with the signed challenge.
#include "testing/service/LoginService.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using talvex::testing::CLoginService;

// A file that cannot be opened gives an empty string, so the searches on the result below fail as
// ordinary expectations.
std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One request and the service's first reply on a raw TCP connection.
std::string Exchange(int port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    // MSG_NOSIGNAL turns a write to a closed link into an error return instead of a SIGPIPE that
    // would end the test process. A failed connect or short send skips the read and leaves the
    // reply empty.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char buf[4096];
        // TCP may split the reply, so reading goes on until the blank line that ends the headers;
        // body bytes after it may be missing.
        while (reply.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            // Zero means the peer closed, negative an error; either way the caller gets what
            // arrived so far, which is "" for a link closed without an answer.
            if (n <= 0) break;
            reply.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return reply;
}

TEST(LoginServiceFixture, ReadyLineGivesEveryEndpointAndTheKeys) {
    CLoginService service;
    EXPECT_EQ(service.NavigationUrl(), "http://127.0.0.1:" + std::to_string(service.Port("http")) +
                                           "/nav/getsystemconfig.aspx");
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
    EXPECT_EQ(service.SsoUrl().rfind("https://127.0.0.1:", 0), 0u);
    EXPECT_NE(service.Port("pelq_main"), service.Port("pelq_backup"));
    // 262 hex digits are 131 bytes: 128 of modulus and 3 of exponent.
    EXPECT_EQ(service.PublicKeyHex().size(), 262u);
    // 32 hex digits are 16 bytes, one AES block.
    EXPECT_EQ(service.CredentialIv().size(), 32u);
    EXPECT_NE(Slurp(service.CaPath()).find("BEGIN CERTIFICATE"), std::string::npos);
    EXPECT_NE(Slurp(service.PublicKeyPath()).find("BEGIN PUBLIC KEY"), std::string::npos);
    EXPECT_EQ(service.ServiceDomain(), "talvex.corvane.example");
}

TEST(LoginServiceFixture, CommandsAndAFirstRegister) {
    CLoginService service;
    EXPECT_TRUE(service.Ok("ping"));
    EXPECT_FALSE(service.Ok("no-such-command"));
    EXPECT_FALSE(service.SignedIn("916000001"));
    const std::string reg =
        "R talvex.corvane.example PELQ/4.0\r\nF: 916000001\r\nI: 1\r\nQ: 1 R\r\n"
        "CN: 0A1B2C3D\r\nCL: type=\"PCMac\",version=\"1.0.0000\"\r\n\r\n";
    const std::string challenge = Exchange(service.Port("pelq_main"), reg);
    EXPECT_EQ(challenge.rfind("PELQ/4.0 401 ", 0), 0u) << challenge;
    EXPECT_NE(challenge.find("W: Digest algorithm=\"SHA1-sess-v4\",nonce=\""), std::string::npos);
    EXPECT_NE(challenge.find("key=\"" + service.PublicKeyHex() + "\""), std::string::npos);

    // Armed before the second exchange, so the same request bytes that drew a 401 now draw a 503.
    ASSERT_TRUE(service.Fault("916000001", "reg1", "503"));
    EXPECT_EQ(Exchange(service.Port("pelq_main"), reg).rfind("PELQ/4.0 503 ", 0), 0u);
    // Must come before the malformed message below, which adds a failure; an injected fault does
    // not count as one.
    EXPECT_EQ(service.Failures(), "[]");

    // A LF-only message is malformed: the link closes and the service says why.
    EXPECT_EQ(Exchange(service.Port("pelq_main"), "R d PELQ/4.0\nI: 1\n\n"), "");
    // Polled, so the check does not rely on the failure being visible the moment the link closes.
    EXPECT_TRUE(CLoginService::WaitFor(
        [&] { return service.Failures().find("lone CR or LF") != std::string::npos; }));
}

TEST(LoginServiceFixture, AccountsFromJsonText) {
    CLoginService service(R"({"accounts": [{"sid": "1", "user_id": "2", "password": "p"}]})");
    EXPECT_NE(service.State("1").find("\"signed_in\": false"), std::string::npos);
    // A script that does not parse must surface in the constructor, before any test uses the
    // object.
    EXPECT_THROW(CLoginService("{not json"), std::runtime_error);
}

}  // namespace
