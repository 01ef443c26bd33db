// Fuzzes write-then-parse: messages built through the model from fuzzed values are written,
// concatenated, fed to the parser in fuzzed cuts, and must come back field for field. A message
// whose start line or headers hold CR or LF must be refused by the writer, and only such a one.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qzprotocol/PelqAuthorizationHeader.h"
#include "qzprotocol/PelqExpiresHeader.h"
#include "qzprotocol/PelqParser.h"
#include "qzsys/TxtUtil.h"

using namespace qzprotocol;
using namespace qzprotocol::pelq;

namespace {

#define Check(condition) CheckAt(condition, #condition)
void CheckAt(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
}

// Text from a palette rich in what the format treats specially.
std::wstring Text(FuzzedDataProvider& fuzz, const std::wstring& palette, std::size_t maxLength) {
    std::wstring text;
    const std::size_t length = fuzz.ConsumeIntegralInRange<std::size_t>(0, maxLength);
    for (std::size_t i = 0; i < length; ++i) {
        text += palette[fuzz.ConsumeIntegralInRange<std::size_t>(0, palette.size() - 1)];
    }
    return text;
}

// Blanks, tabs, separators, line breaks, non-ASCII, a surrogate pair's halves, U+FFFF.
const std::wstring kAll = L" \t;=,:\"aZ09-@.<>/\r\n\u00e9\u4f60\xd83d\xde00\xffff";
// What a header value or parameter may hold and still read back the same: no ";" or "=",
// which would move text between value and parameters.
const std::wstring kValue = L" \t,:\"aZ09-@.<>/\r\n\u00e9\u4f60\xd83d\xde00";
const std::wstring kToken = L"aZ09-@./:\u00e9\u4f60";
// A request URI is one piece of the request line, so it holds no blank.
const std::wstring kUri = L"\t;=,:\"aZ09-@.<>/\r\n\u00e9\u4f60\xd83d\xde00\xffff";

const wchar_t* const kMethods[] = {
    pelq_method_name::Ack,     pelq_method_name::Bye,      pelq_method_name::Benotify,
    pelq_method_name::Cancel,  pelq_method_name::Info,     pelq_method_name::Invite,
    pelq_method_name::Message, pelq_method_name::Notify,   pelq_method_name::Negotiate,
    pelq_method_name::Options, pelq_method_name::Register, pelq_method_name::Refer,
    pelq_method_name::Service, pelq_method_name::Subscribe};
// Plain names the parser keeps.
const wchar_t* const kPlainNames[] = {L"C",  L"D",  L"N", L"XI", L"RB", L"RT", L"RQ",
                                      L"RM", L"SO", L"K", L"T",  L"UK", L"F"};

PelqMessagePtr Build(FuzzedDataProvider& fuzz) {
    PelqMessagePtr message;
    if (fuzz.ConsumeBool()) {
        message = std::make_shared<CPelqRequest>(fuzz.PickValueInArray(kMethods),
                                                 L"x" + Text(fuzz, kUri, 12));
    } else {
        message = std::make_shared<CPelqResponse>(fuzz.ConsumeIntegralInRange(100, 700),
                                                  L"r" + Text(fuzz, kAll, 12));
    }
    // A message without any header has no header block a reader could take; the client's
    // messages always carry at least the call id.
    message->AddHeader(new CPelqCallIdHeader(fuzz.ConsumeIntegral<int>()));
    const int headers = fuzz.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < headers; ++i) {
        switch (fuzz.ConsumeIntegralInRange(0, 5)) {
            case 0: {
                // The format cannot carry an empty value before parameters, nor an empty
                // parameter without a name: both vanish between the semicolons.
                auto header = new CPelqHeader(fuzz.PickValueInArray(kPlainNames),
                                              L"v" + Text(fuzz, kValue, 10));
                const int parameters = fuzz.ConsumeIntegralInRange(0, 3);
                for (int p = 0; p < parameters; ++p) {
                    header->AddParameter(Text(fuzz, kToken, 4), L"p" + Text(fuzz, kValue, 6));
                }
                message->AddHeader(header);
                break;
            }
            case 1:
                message->AddHeader(new CPelqCallIdHeader(fuzz.ConsumeIntegral<int>()));
                break;
            case 2:
                message->AddHeader(new CPelqCSeqHeader(fuzz.ConsumeIntegral<int>(),
                                                       fuzz.PickValueInArray(kMethods)));
                break;
            case 3:
                message->AddHeader(new CPelqExpiresHeader(fuzz.ConsumeIntegral<int>()));
                break;
            case 4:
                message->AddHeader(new CPelqAuthorizationHeader(
                    L"Digest", Text(fuzz, kToken, 8), Text(fuzz, kToken, 8), Text(fuzz, kToken, 8),
                    Text(fuzz, kToken, 8), Text(fuzz, kToken, 8), Text(fuzz, kToken, 8),
                    Text(fuzz, kToken, 8)));
                break;
            default:
                message->AddHeader(new CPelqContentLengthHeader(fuzz.ConsumeIntegral<int>()));
                break;
        }
    }
    message->SetBody(Text(fuzz, kAll, 40));
    return message;
}

bool HoldsLineBreakOutsideBody(const CPelqMessage& message) {
    std::wstring text = message.GetFirstLine();
    for (const auto& header : message.Headers()) text += header->ToString();
    return HoldsLineBreak(text);
}

// The fields that must survive the wire; L is left out, since the writer always writes its own.
std::wstring Fields(const CPelqMessage& message) {
    std::wstring fields = message.GetFirstLine() + L"\n";
    for (const auto& header : message.Headers()) {
        if (header->Name() == pelq_header_name::ContentLength) continue;
        fields += header->ToString() + L"\n";
        if (const auto* cseq = dynamic_cast<const CPelqCSeqHeader*>(header.get())) {
            fields += qzsys::txtutil::int_to_wcs(cseq->Number()) + cseq->Method() + L"\n";
        } else if (const auto* id = dynamic_cast<const CPelqCallIdHeader*>(header.get())) {
            fields += qzsys::txtutil::int_to_wcs(id->CallId()) + L"\n";
        } else if (const auto* a = dynamic_cast<const CPelqAuthorizationHeader*>(header.get())) {
            fields += a->Algorithm() + L"|" + a->Response() + L"|" + a->Cnonce() + L"|" +
                      a->Salt() + L"|" + a->Ssic() + L"|" + a->Pid() + L"|" + a->Pic() + L"\n";
        }
    }
    return fields;
}

// Text that is not valid UTF-16 goes out as U+FFFD; everything else comes back as sent.
std::wstring AsOnTheWire(const std::wstring& text) {
    using namespace qzsys::txtutil;
    return convert_utf8_to_wcs(convert_wcs_to_utf8(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fuzz(data, size);
    std::vector<PelqMessagePtr> sent;
    std::string stream;
    const int count = fuzz.ConsumeIntegralInRange(1, 3);
    for (int i = 0; i < count; ++i) {
        PelqMessagePtr message = Build(fuzz);
        const std::string written = message->ToUtf8String();
        Check(written.empty() == HoldsLineBreakOutsideBody(*message));
        if (written.empty()) continue;
        sent.push_back(message);
        stream += written;
    }

    CPelqParser parser;
    std::vector<PelqMessagePtr> received;
    bool failed = false;
    parser.RequestReceived().connect([&](const PelqRequestPtr& m) { received.push_back(m); });
    parser.ResponseReceived().connect([&](const PelqResponsePtr& m) { received.push_back(m); });
    parser.ParseError().connect([&] { failed = true; });
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::size_t length =
            std::min(stream.size() - at, fuzz.ConsumeIntegralInRange<std::size_t>(1, 300));
        parser.Parse(stream.data(), at, length);
        at += length;
    }
    parser.EndOfStream();

    Check(!failed && received.size() == sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        Check(received[i]->GetType() == sent[i]->GetType());
        Check(Fields(*received[i]) == AsOnTheWire(Fields(*sent[i])));
        Check(received[i]->GetBody() == AsOnTheWire(sent[i]->GetBody()));
    }
    return 0;
}
