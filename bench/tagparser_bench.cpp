// Tag parser cost on hostile and ordinary message markup. Each input grows
// with n; the complexity fit shows whether the cost stays linear.
//
// With TAGPARSER_BENCH_DUMP set to a folder, the inputs at n = 65536 are also
// written there (one .html file each, ASCII) so that the same texts can be
// timed with `xmllint --html --noout`.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "qztagparser/TagParser.h"

namespace {

std::wstring Repeat(const std::wstring& piece, int n) {
    std::wstring out;
    out.reserve(piece.size() * n);
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// Every closing tag nests one level deeper.
std::wstring Deep(int n) { return Repeat(L"<b>", n) + L"x" + Repeat(L"</b>", n); }
// Closing tags that find no open element of their name.
std::wstring StrayClosers(int n) { return Repeat(L"<i>", n) + Repeat(L"</b>", n); }
// Start tags that are never closed.
std::wstring Unclosed(int n) { return Repeat(L"<font color=red size=12>", n) + L"x"; }
// An ordinary formatted chat message (146 characters), n times over. The work per character is
// flat across the range (valgrind's instruction count: 0.96 billion for 16 parses at n = 1,024 and
// for one at 16,384, 3.7 billion at 65,536), but at 65,536 the text is 9.6 million characters and
// its tree takes about 340 MB in 64 allocations per message, so the rate there measures
// cache misses and the allocator (building, and above all freeing, the tree), not the parser's
// steps; the largest real message is a few kilobytes.
std::wstring Messages(int n) {
    return Repeat(
        L"<font face=\"Arial\" size=\"10.5\" color=\"black\"><b>hello</b> &amp; "
        L"<object type=\"E\" shortcut=\":)\">:)</object> see <a href=\"http://x/\">this</a></font>",
        n);
}
// One script body full of markup characters.
std::wstring ScriptBody(int n) {
    return L"<script>" + Repeat(L"if (a<b) c>d;\r\n", n) + L"</script>t";
}

template <std::wstring (*Make)(int)>
void BM_Parse(benchmark::State& state) {
    const std::wstring text = Make(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto parser = qztagparser::CTagParser::CreateInstance(text, true);
        benchmark::DoNotOptimize(parser->GetText());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

#define TAG_BENCH(make) \
    BENCHMARK_TEMPLATE(BM_Parse, make)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity()

TAG_BENCH(Deep);
TAG_BENCH(StrayClosers);
TAG_BENCH(Unclosed);
TAG_BENCH(Messages);
TAG_BENCH(ScriptBody);

void Dump(const char* folder) {
    const struct {
        const char* name;
        std::wstring (*make)(int);
    } inputs[] = {{"deep", Deep},
                  {"stray_closers", StrayClosers},
                  {"unclosed", Unclosed},
                  {"messages", Messages},
                  {"script_body", ScriptBody}};
    for (const auto& input : inputs) {
        const std::wstring text = input.make(1 << 16);
        std::ofstream out(std::string(folder) + "/" + input.name + ".html", std::ios::binary);
        for (wchar_t c : text) out.put(static_cast<char>(c));  // the inputs are ASCII
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* folder = std::getenv("TAGPARSER_BENCH_DUMP")) Dump(folder);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
