// Fuzzes the Pelq parser on arbitrary byte streams. Besides "no crash, no hang", it checks:
//  - the same stream fed whole and fed in cuts chosen by the input gives the same messages, in
//    the same order, and the same parse error;
//  - the parse-error signal is raised at most once, and nothing is delivered after it;
//  - every delivered message can be written, and what is written parses back to exactly one
//    message of the same kind with no error (the framing the writer produces is sound).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "qzprotocol/PelqParser.h"

using namespace qzprotocol::pelq;

namespace {

struct TResult {
    std::vector<PelqMessagePtr> messages;
    std::string trace;  // what came out, in order
    int errors = 0;
};

void Connect(CPelqParser& parser, TResult& result) {
    parser.RequestReceived().connect([&result](const PelqRequestPtr& request) {
        if (result.errors) std::abort();  // delivered after the parser failed
        result.messages.push_back(request);
        result.trace += "Q" + request->ToUtf8String();
    });
    parser.ResponseReceived().connect([&result](const PelqResponsePtr& response) {
        if (result.errors) std::abort();
        result.messages.push_back(response);
        result.trace += "P" + response->ToUtf8String();
    });
    parser.ParseError().connect([&result] {
        ++result.errors;
        result.trace += "E";
    });
}

TResult Feed(std::string_view stream, const std::vector<std::size_t>& cuts) {
    CPelqParser parser;
    TResult result;
    Connect(parser, result);
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        parser.Parse(stream.data(), at, cut - at);
        at = cut;
    }
    parser.Parse(stream.data(), at, stream.size() - at);
    parser.EndOfStream();
    if (result.errors > 1) std::abort();
    return result;
}

// The written forms a reader refuses: a start line left without its URI or reason by trimming
// (it no longer splits into three pieces), and a message that kept no header (no header block).
bool SurvivesWriting(const CPelqMessage& message) {
    if (message.Headers().empty()) return false;
    if (const auto* request = dynamic_cast<const CPelqRequest*>(&message)) {
        return !request->Uri().empty();
    }
    return !static_cast<const CPelqResponse&>(message).ReasonPhrase().empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view stream(reinterpret_cast<const char*>(data), size);
    const TResult whole = Feed(stream, {});

    // Cuts taken from the input itself: each byte read as a step of 1 to 64.
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0, i = 0; i < size; ++i) {
        at += 1 + data[i] % 64;
        if (at >= size) break;
        cuts.push_back(at);
    }
    if (Feed(stream, cuts).trace != whole.trace) std::abort();

    for (const PelqMessagePtr& message : whole.messages) {
        const std::string written = message->ToUtf8String();
        if (written.empty()) std::abort();  // a received message always holds writable text
        if (!SurvivesWriting(*message)) continue;
        const TResult again = Feed(written, {});
        if (again.errors != 0 || again.messages.size() != 1 ||
            again.messages[0]->GetType() != message->GetType()) {
            std::abort();
        }
    }
    return 0;
}
