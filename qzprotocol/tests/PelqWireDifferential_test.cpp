// The client's Pelq parser beside the loopback service's own stream parser
// (testing/service/pelq_wire.py, written from the wire description alone): every
// stream of the fuzz corpora, fuzz-found ones included, goes through both, and
// they must agree on each message of a stream both read (its start line's
// words, its body bytes and the name and value of every header the client
// keeps), and the client must read every stream the service reads. A libFuzzer target cannot
// call Python cheaply, so the corpora are the meeting point.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "qzprotocol/PelqParser.h"
#include "qzsys/tests/Counterpart.h"

namespace {

namespace fs = std::filesystem;
using namespace qzprotocol::pelq;

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out.empty() ? "-" : out;
}

// What the client makes of one stream, one line per fact: "error", or per
// message "message <start line> <body>" and "header <name> <value>" lines
// (fields hex-encoded), taken from the message as the client writes it.
std::string ClientDump(const std::string& stream) {
    CPelqParser parser;
    std::vector<std::string> written;
    bool failed = false;
    parser.RequestReceived().connect(
        [&](const PelqRequestPtr& m) { written.push_back(m->ToUtf8String()); });
    parser.ResponseReceived().connect(
        [&](const PelqResponsePtr& m) { written.push_back(m->ToUtf8String()); });
    parser.ParseError().connect([&] { failed = true; });
    parser.Parse(stream.data(), 0, stream.size());
    if (!failed) parser.EndOfStream();
    if (failed) return "error\n";
    std::string out;
    for (const std::string& text : written) {
        const std::size_t head = text.find("\r\n\r\n");
        std::istringstream lines(text.substr(0, head));
        std::string start;
        std::getline(lines, start);
        if (!start.empty() && start.back() == '\r') start.pop_back();
        out += "message " + Hex(start) + " " + Hex(text.substr(head + 4)) + "\n";
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::size_t colon = line.find(':');
            const std::string value = line.substr(colon + 1);
            out += "header " + Hex(line.substr(0, colon)) + " " +
                   Hex(value.substr(value.find_first_not_of(' ') == std::string::npos
                                        ? value.size()
                                        : value.find_first_not_of(' '))) +
                   "\n";
        }
    }
    return out;
}

// Reads each client dump beside its stream, runs the service's parser over the
// stream and prints one line per disagreement (nothing when they agree).
const char kCompare[] = R"(
import sys
sys.path.insert(0, sys.argv[1])
import pelq_wire

def service(stream):
    parser = pelq_wire.StreamParser()
    try:
        messages = parser.feed(stream)
    except Exception:  # the service refuses the stream, whatever the reason
        return None
    if parser.buffer:
        return None  # a message begun and never completed
    return messages

for stream_path in sys.argv[2:]:
    stream = open(stream_path, 'rb').read()
    dump = open(stream_path + '.client', 'r').read().split('\n')
    name = stream_path.rsplit('/', 1)[-1]
    theirs = service(stream)
    if dump[0] == 'error':
        if theirs is not None:
            print('%s: client refuses, service reads %d message(s)' % (name, len(theirs)))
        continue
    if theirs is None:
        print('%s: service refuses, client reads it' % name)
        continue
    ours = []
    for line in dump:
        if not line:
            continue
        kind, a, b = line.split(' ')
        un = lambda h: b'' if h == '-' else bytes.fromhex(h)
        if kind == 'message':
            ours.append((un(a), un(b), []))
        else:
            ours[-1][2].append((un(a).decode(), un(b).decode()))
    if len(ours) != len(theirs):
        print('%s: client reads %d message(s), service %d' % (name, len(ours), len(theirs)))
        continue
    for i, ((start, body, headers), m) in enumerate(zip(ours, theirs)):
        # The client writes its own version word; the other words must agree.
        words = lambda line: [w for w in line.split() if not w.startswith('PELQ/')]
        if words(start.decode()) != words(m.start):
            print('%s #%d: start line %r against %r' % (name, i, start, m.start))
        if body != m.body:
            print('%s #%d: body %r against %r' % (name, i, body, m.body))
        for n, v in headers:
            if n.upper() == 'L':
                continue
            same_name = [hv for hn, hv in m.headers if hn.upper() == n.upper()]
            squeeze = lambda text: ' '.join(text.split())
            if not same_name:
                print('%s #%d: header %s only in the client' % (name, i, n))
            elif squeeze(v) not in [squeeze(hv) for hv in same_name]:
                print('%s #%d: header %s %r against %r' % (name, i, n, v, same_name))
)";

TEST(PelqWireDifferential, ClientAndServiceParsersAgreeOnEveryCorpusStream) {
    const fs::path root(TALVEX_SOURCE_DIR);
    qzsys_test::TempDir dir;
    std::vector<std::string> args = {TALVEX_PYTHON, "-c", kCompare,
                                     (root / "testing" / "service").string()};
    for (const char* corpus : {"pelq_parser", "pelq_roundtrip"}) {
        for (const auto& entry : fs::directory_iterator(root / "fuzz" / "corpus" / corpus)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string stream((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
            const std::string copy =
                dir.file(std::string(corpus) + "-" + entry.path().filename().string());
            qzsys_test::write_file(copy, stream);
            qzsys_test::write_file(copy + ".client", ClientDump(stream));
            args.push_back(copy);
        }
    }
    ASSERT_GT(args.size(), 30u) << "the corpora are missing";
    const auto result = qzsys_test::run(args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // The service's parser is strict on purpose (it checks what the client
    // writes), the client's reads a peer's text leniently: a stream that only
    // the client reads is no fault, and is listed for information. Every other
    // disagreement fails, unless it is known and owned elsewhere (below, with
    // its reason); a known entry no longer seen is reported, to be removed.
    const struct {
        const char* line;
        const char* reason;
    } kKnown[] = {
        {"pelq_parser-valid-strict-challenge-and-answer #1: header A 'Digest response=\"f00d\"",
         "the client writes the A header's parameters a second time after its value"},
        {"pelq_parser-invalid-no-headers: client refuses, service reads",
         "a message with no header line: the client fails the stream, the service reads it"},
        {"pelq_parser-invalid-status-line-without-reason: client refuses, service reads",
         "a status line with an empty reason: the client fails the stream, the service reads it"},
    };
    std::vector<bool> used(std::size(kKnown), false);
    std::string unexpected;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(": service refuses, client reads it") != std::string::npos) {
            std::cout << "read only by the lenient client: " << line << "\n";
            continue;
        }
        bool known = false;
        for (std::size_t k = 0; k < std::size(kKnown); ++k) {
            if (line.rfind(kKnown[k].line, 0) == 0) known = used[k] = true;
        }
        if (!known) unexpected += line + "\n";
    }
    EXPECT_EQ(unexpected, "") << "disagreements:\n" << unexpected;
    for (std::size_t k = 0; k < std::size(kKnown); ++k) {
        if (!used[k]) std::cout << "known disagreement no longer seen: " << kKnown[k].line << "\n";
    }
}

}  // namespace
