// Pelq parsing and writing on a stream of typical traffic: requests and responses of 200 to
// 2,000 bytes, a third of them with XML bodies, the rest with text or no body. Parsing is fed in
// 2,048-byte reads as the TCP connection feeds it. Two further runs show that buffering stays
// linear: one 4 MiB message in 2,048-byte reads, and the whole stream handed over in one read.
// One more splits the typical figure: the XML trees of its bodies built alone.
//
// The counterpart, in the same run: llhttp (built from the C sources Debian's node-llhttp
// package ships) with a minimal message model (a new message per message: its start line, its
// headers as byte-string pairs and its body as bytes, dropped once delivered) parses the same
// messages written as HTTP/1.1: the start lines in HTTP's form and the length header under
// HTTP's name, so its stream is a few bytes a message longer. Each side's MB/s is over its own
// bytes, so "ratio" (ours over the counterpart's MB/s) counts those extra bytes in its favour;
// "message ratio" compares the time each takes for the same messages. Three pairings:
//  - typical traffic beside the minimal model: ours also builds the XML tree of every XML body,
//    which the minimal model does not;
//  - typical traffic beside the minimal model plus the same trees, built by our XML reader from
//    the bodies' bytes under the same rule (the CSeq method and the content type): both sides
//    then hold the same message;
//  - the text traffic (no XML body) beside the minimal model: neither side builds a tree.
//
// Each run reports both clocks: Time is wall time, CPU is the benchmark thread's CPU time, and
// the rates come twice, "messages/s" and bytes_per_second over CPU time, "wall messages/s" and
// "wall MB/s" over wall time, with "cpu/wall" their ratio. On a core of its own the two agree
// (cpu/wall near 1); on a shared host the wall figures are what a user waits, the CPU ones what
// the code costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qzprotocol/PelqContentTypeHeader.h"
#include "qzprotocol/PelqEventHeader.h"
#include "qzprotocol/PelqFromHeader.h"
#include "qzprotocol/PelqParser.h"
#include "qzprotocol/PelqSupportedHeader.h"
#include "qzprotocol/PelqToHeader.h"
#include "qzsys/XmlDocument.h"

#ifdef TALVEX_HAVE_LLHTTP
extern "C" {
#include "llhttp.h"
}
#endif

namespace {

using namespace qzprotocol;
using namespace qzprotocol::pelq;

constexpr std::size_t kRead = 2048;

std::wstring Filler(std::mt19937& random, std::size_t length) {
    static const std::wstring words[] = {L"hello", L"\u4f60\u597d", L"meeting", L"at",
                                         L"ten",   L"\u660e\u5929", L"ok",      L"see",
                                         L"you",   L"\U0001F600"};
    std::wstring text;
    while (text.size() < length) {
        text += words[random() % 10];
        text += L' ';
    }
    return text;
}

PelqMessagePtr Typical(std::mt19937& random, int callId, bool xmlBodies) {
    const bool request = random() % 2 == 0;
    PelqMessagePtr message;
    const wchar_t* method = request ? pelq_method_name::Message : pelq_method_name::Service;
    if (request) {
        auto m =
            std::make_shared<CPelqRequest>(random() % 3 ? L"M" : L"BN", L"sip:58812@t.example;p=7");
        m->AddHeader(new CPelqFromHeader(L"sip:41097@t.example;p=3", L"ep-71aa"));
        message = m;
    } else {
        message = std::make_shared<CPelqResponse>(200, L"OK");
    }
    message->AddHeader(new CPelqCallIdHeader(callId));
    message->AddHeader(new CPelqCSeqHeader(callId % 7 + 1, method));
    message->AddHeader(new CPelqToHeader(L"sip:58812@t.example;p=7"));
    message->AddHeader(new CPelqSupportedHeader(L"SaveHistory"));
    const std::size_t size = 200 + random() % 1800;  // total bytes, roughly
    const unsigned kind = random() % 3;
    switch (xmlBodies ? kind : 1 + kind % 2) {
        case 0: {
            message->AddHeader(new CPelqEventHeader(L"PresenceV4"));
            std::wstring xml = L"<events><event type=\"PresenceChanged\"><contacts>";
            while (xml.size() + 150 < size) {
                xml += L"<c id=\"" + std::to_wstring(random() % 900000) +
                       L"\"><p v=\"0\" sid=\"588\" su=\"sip:588@t.example\" m=\"" +
                       Filler(random, 8) + L"\"/></c>";
            }
            message->SetBody(xml + L"</contacts></event></events>");
            break;
        }
        case 1:
            message->AddHeader(new CPelqContentTypeHeader(L"text/plain"));
            message->SetBody(Filler(random, size > 300 ? (size - 250) / 2 : 20));
            break;
        default:
            break;
    }
    return message;
}

struct TTraffic {
    std::vector<PelqMessagePtr> messages;
    std::string wire;
};

TTraffic MakeTraffic(bool xmlBodies) {
    TTraffic t;
    std::mt19937 random(7);
    for (int i = 0; i < 4000; ++i) {
        t.messages.push_back(Typical(random, i + 1, xmlBodies));
        t.wire += t.messages.back()->ToUtf8String();
    }
    return t;
}

const TTraffic& Traffic() {
    static const TTraffic traffic = MakeTraffic(true);
    return traffic;
}

// The same traffic with text in place of the XML bodies: the cost of the Pelq layer alone,
// without building XML trees.
const TTraffic& TextTraffic() {
    static const TTraffic traffic = MakeTraffic(false);
    return traffic;
}

std::size_t ParseInReads(const std::string& wire, std::size_t read) {
    CPelqParser parser;
    std::size_t delivered = 0;
    parser.RequestReceived().connect([&](const PelqRequestPtr&) { ++delivered; });
    parser.ResponseReceived().connect([&](const PelqResponsePtr&) { ++delivered; });
    for (std::size_t at = 0; at < wire.size(); at += read) {
        parser.Parse(wire.data(), at, std::min(read, wire.size() - at));
    }
    return delivered;
}

// Wall time of the timed loop, started just before it.
class CWallClock {
public:
    double Seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

void Report(benchmark::State& state, const CWallClock& wall, std::size_t bytes,
            std::size_t messages) {
    const double seconds = wall.Seconds();
    const double total = static_cast<double>(state.iterations() * messages);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["messages/s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
    state.counters["wall messages/s"] = total / seconds;
    state.counters["wall MB/s"] = static_cast<double>(state.iterations() * bytes) / seconds / 1e6;
    // A rate divides by CPU time when the run ends; inverted, wall seconds give cpu/wall.
    state.counters["cpu/wall"] =
        benchmark::Counter(seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void ParseTraffic(benchmark::State& state, const TTraffic& traffic) {
    const CWallClock wall;
    for (auto _ : state) {
        if (ParseInReads(traffic.wire, kRead) != traffic.messages.size()) {
            state.SkipWithError("lost messages");
        }
    }
    Report(state, wall, traffic.wire.size(), traffic.messages.size());
    state.counters["avg bytes"] =
        static_cast<double>(traffic.wire.size()) / static_cast<double>(traffic.messages.size());
}
void BM_PelqParseTypicalTraffic(benchmark::State& state) { ParseTraffic(state, Traffic()); }
BENCHMARK(BM_PelqParseTypicalTraffic)->Unit(benchmark::kMillisecond);

void BM_PelqParseTextTraffic(benchmark::State& state) { ParseTraffic(state, TextTraffic()); }
BENCHMARK(BM_PelqParseTextTraffic)->Unit(benchmark::kMillisecond);

// The XML trees alone: building the tree of every XML body of the typical traffic, as the parser
// does for them, without the Pelq layer. The typical run's figure is this plus the text run's.
void BM_PelqXmlBodiesOfTypicalTraffic(benchmark::State& state) {
    const TTraffic& traffic = Traffic();
    std::vector<const std::wstring*> bodies;
    for (const PelqMessagePtr& message : traffic.messages) {
        if (message->GetBody().compare(0, 8, L"<events>") == 0)
            bodies.push_back(&message->GetBody());
    }
    const CWallClock wall;
    for (auto _ : state) {
        for (const std::wstring* body : bodies) {
            qzsys::xml::CXmlDocument document;
            document.LoadXml(*body);
            benchmark::DoNotOptimize(document);
        }
    }
    Report(state, wall, traffic.wire.size(), traffic.messages.size());
    state.counters["xml bodies"] = static_cast<double>(bodies.size());
}
BENCHMARK(BM_PelqXmlBodiesOfTypicalTraffic)->Unit(benchmark::kMillisecond);

#ifdef TALVEX_HAVE_LLHTTP

// The same messages as HTTP/1.1: "M uri PELQ/4.0" becomes "POST /uri HTTP/1.1", "PELQ/4.0 200
// OK" becomes "HTTP/1.1 200 OK", "L:" becomes "Content-Length:", and a response without a body
// says "Content-Length: 0" (HTTP would read it to the end of the stream).
std::string AsHttp(const std::string& pelq) {
    std::string out;
    out.reserve(pelq.size() + pelq.size() / 8);
    std::size_t at = 0;
    while (at < pelq.size()) {
        const std::size_t lineEnd = pelq.find("\r\n", at);
        const std::string line = pelq.substr(at, lineEnd - at);
        const bool response = line.compare(0, 5, "PELQ/") == 0;
        if (response) {
            out += "HTTP/1.1" + line.substr(line.find(' '));
        } else {
            const std::size_t blank = line.find(' ');
            const std::size_t tag = line.rfind(' ');
            out += "POST /" + line.substr(blank + 1, tag - blank - 1) + " HTTP/1.1";
        }
        out += "\r\n";
        std::size_t length = 0;
        bool counted = false;
        std::size_t h = lineEnd + 2;
        for (;;) {
            const std::size_t e = pelq.find("\r\n", h);
            if (e == h) break;
            const std::string header = pelq.substr(h, e - h);
            if (header.compare(0, 2, "L:") == 0) {
                length = std::stoul(header.substr(2));
                counted = true;
                out += "Content-Length:" + header.substr(2);
            } else {
                out += header;
            }
            out += "\r\n";
            h = e + 2;
        }
        if (!counted) out += "Content-Length: 0\r\n";
        out += "\r\n";
        out.append(pelq, h + 2, length);
        at = h + 2 + length;
    }
    return out;
}

struct TMinimalMessage {
    std::string method, url, status;
    int code = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// The header of that name in the minimal model, or null.
const std::string* MinimalHeader(const TMinimalMessage& message, std::string_view name) {
    for (const auto& [field, value] : message.headers) {
        if (field == name) return &value;
    }
    return nullptr;
}

// The tree our parser would build for the message, by the same rule, from the body's bytes.
void BuildTreeAsOursWould(const TMinimalMessage& message) {
    const std::string* cseq = MinimalHeader(message, "Q");
    if (message.body.empty() || !cseq) return;
    const std::string* type = MinimalHeader(message, "C");
    const bool saysXml = type && type->find("xml") != std::string::npos;
    const bool invite = cseq->size() >= 2 && cseq->compare(cseq->size() - 2, 2, " I") == 0;
    if (invite ? !saysXml : type && !saysXml) return;
    qzsys::xml::CXmlDocument document;
    try {
        document.LoadXmlUtf8(message.body);
    } catch (const qzsys::xml::CXmlException&) {
    }
    benchmark::DoNotOptimize(document);
}

struct TMinimalParser {
    llhttp_t parser;
    llhttp_settings_t settings;
    std::unique_ptr<TMinimalMessage> message;
    bool inValue = false;
    bool buildTrees = false;
    std::size_t delivered = 0;

    static TMinimalParser& Of(llhttp_t* p) { return *static_cast<TMinimalParser*>(p->data); }

    TMinimalParser() {
        llhttp_settings_init(&settings);
        settings.on_message_begin = [](llhttp_t* p) {
            Of(p).message = std::make_unique<TMinimalMessage>();
            Of(p).inValue = false;
            return 0;
        };
        settings.on_url = [](llhttp_t* p, const char* at, std::size_t n) {
            Of(p).message->url.append(at, n);
            return 0;
        };
        settings.on_status = [](llhttp_t* p, const char* at, std::size_t n) {
            Of(p).message->status.append(at, n);
            return 0;
        };
        settings.on_method = [](llhttp_t* p, const char* at, std::size_t n) {
            Of(p).message->method.append(at, n);
            return 0;
        };
        settings.on_header_field = [](llhttp_t* p, const char* at, std::size_t n) {
            TMinimalParser& self = Of(p);
            if (self.inValue || self.message->headers.empty()) {
                self.message->headers.emplace_back();
                self.inValue = false;
            }
            self.message->headers.back().first.append(at, n);
            return 0;
        };
        settings.on_header_value = [](llhttp_t* p, const char* at, std::size_t n) {
            Of(p).inValue = true;
            Of(p).message->headers.back().second.append(at, n);
            return 0;
        };
        settings.on_body = [](llhttp_t* p, const char* at, std::size_t n) {
            Of(p).message->body.append(at, n);
            return 0;
        };
        settings.on_message_complete = [](llhttp_t* p) {
            TMinimalParser& self = Of(p);
            self.message->code = p->status_code;
            if (self.buildTrees) BuildTreeAsOursWould(*self.message);
            benchmark::DoNotOptimize(self.message.get());
            self.message.reset();
            ++self.delivered;
            // The next message may be of the other kind: the type is found again at its start.
            p->type = HTTP_BOTH;
            return 0;
        };
        llhttp_init(&parser, HTTP_BOTH, &settings);
        parser.data = this;
    }
};

std::size_t ParseHttpInReads(const std::string& wire, std::size_t read, bool buildTrees) {
    TMinimalParser minimal;
    minimal.buildTrees = buildTrees;
    for (std::size_t at = 0; at < wire.size(); at += read) {
        if (llhttp_execute(&minimal.parser, wire.data() + at, std::min(read, wire.size() - at)) !=
            HPE_OK)
            return 0;
    }
    return minimal.delivered;
}

// Ours and the counterpart in one run, alternating in every iteration so that a busy host
// slows both alike. Both clocks are wall time; the benchmark's own CPU time covers the two.
void BesideLlhttp(benchmark::State& state, const TTraffic& traffic, bool counterpartTrees) {
    const std::string http = AsHttp(traffic.wire);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (ParseInReads(traffic.wire, kRead) != traffic.messages.size())
            state.SkipWithError("lost messages");
        auto middle = std::chrono::steady_clock::now();
        if (ParseHttpInReads(http, kRead, counterpartTrees) != traffic.messages.size())
            state.SkipWithError("the counterpart lost messages");
        auto end = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(middle - start).count();
        theirs += std::chrono::duration<double>(end - middle).count();
    }
    const double n = static_cast<double>(state.iterations());
    const double messages = n * static_cast<double>(traffic.messages.size());
    const double oursMBps = n * static_cast<double>(traffic.wire.size()) / ours / 1e6;
    const double theirMBps = n * static_cast<double>(http.size()) / theirs / 1e6;
    state.counters["ours wall MB/s"] = oursMBps;
    state.counters["llhttp wall MB/s"] = theirMBps;
    state.counters["ours wall messages/s"] = messages / ours;
    state.counters["llhttp wall messages/s"] = messages / theirs;
    state.counters["ratio"] = oursMBps / theirMBps;
    state.counters["message ratio"] = theirs / ours;
}
void BM_PelqParseTypicalTrafficBesideLlhttp(benchmark::State& state) {
    BesideLlhttp(state, Traffic(), false);
}
BENCHMARK(BM_PelqParseTypicalTrafficBesideLlhttp)->Unit(benchmark::kMillisecond);

void BM_PelqParseTypicalTrafficBesideLlhttpWithTrees(benchmark::State& state) {
    BesideLlhttp(state, Traffic(), true);
}
BENCHMARK(BM_PelqParseTypicalTrafficBesideLlhttpWithTrees)->Unit(benchmark::kMillisecond);

void BM_PelqParseTextTrafficBesideLlhttp(benchmark::State& state) {
    BesideLlhttp(state, TextTraffic(), false);
}
BENCHMARK(BM_PelqParseTextTrafficBesideLlhttp)->Unit(benchmark::kMillisecond);

#endif

void BM_PelqParseTypicalTrafficInOneRead(benchmark::State& state) {
    const TTraffic& traffic = Traffic();
    const CWallClock wall;
    for (auto _ : state) {
        if (ParseInReads(traffic.wire, traffic.wire.size()) != traffic.messages.size()) {
            state.SkipWithError("lost messages");
        }
    }
    Report(state, wall, traffic.wire.size(), traffic.messages.size());
}
BENCHMARK(BM_PelqParseTypicalTrafficInOneRead)->Unit(benchmark::kMillisecond);

void BM_PelqParseOneLargeMessage(benchmark::State& state) {
    CPelqResponse large(200, L"OK");
    large.AddHeader(new CPelqCallIdHeader(1));
    large.AddHeader(new CPelqCSeqHeader(1, L"S"));
    large.AddHeader(new CPelqContentTypeHeader(L"text/plain"));
    large.SetBody(std::wstring(4u << 20, L'x'));
    const std::string wire = large.ToUtf8String();
    const CWallClock wall;
    for (auto _ : state) {
        if (ParseInReads(wire, kRead) != 1) state.SkipWithError("lost the message");
    }
    Report(state, wall, wire.size(), 1);
}
BENCHMARK(BM_PelqParseOneLargeMessage)->Unit(benchmark::kMillisecond);

void BM_PelqWriteTypicalTraffic(benchmark::State& state) {
    const TTraffic& traffic = Traffic();
    const CWallClock wall;
    for (auto _ : state) {
        for (const PelqMessagePtr& message : traffic.messages) {
            std::string text = message->ToUtf8String();
            benchmark::DoNotOptimize(text.data());
        }
    }
    Report(state, wall, traffic.wire.size(), traffic.messages.size());
}
BENCHMARK(BM_PelqWriteTypicalTraffic)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
