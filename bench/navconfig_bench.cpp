// The navigation reply arrives at every sign-in without a cache and is read
// again from the cache at every other one: parsing a full reply (every section,
// about 6 KB) into a configuration, from wide text and from the parsed tree.
#include <benchmark/benchmark.h>

#include <string>

#include "qzbiz/core/LocalConfiguration.h"
#include "qzbiz/core/NavConfiguration.h"
#include "qzsys/XmlDocument.h"

namespace {

// Each section string grows by expanding a TALVEX_NAV list with a locally defined item macro, so
// an entry added to one of those lists enters the benchmark reply with no edit here. The remaining
// sections are fixed text, and everything is joined under one config root.
std::wstring FullReply() {
    std::wstring servers = L"<servers version=\"8\">";
// The item must be a string literal, since it is joined to its wide neighbours at compile time;
// name is ignored.
#define TALVEX_ITEM(name, item) \
    servers += L"<" item L">http://host.example/" item L".aspx</" item L">";
    TALVEX_NAV_SERVERS(TALVEX_ITEM)
#undef TALVEX_ITEM
    servers += L"</servers>";
    std::wstring apps = L"<http-applications version=\"2\">";
#define TALVEX_ITEM(name, item, value)                                                      \
    if (const char* element = item) {                                                       \
        const std::wstring tag(element, element + std::char_traits<char>::length(element)); \
        apps += L"<" + tag + L">http://apps.example/" + tag + L"</" + tag + L">";           \
    }
    TALVEX_NAV_HTTP_APPLICATIONS(TALVEX_ITEM)
#undef TALVEX_ITEM
    apps += L"</http-applications>";
    std::wstring clientConfig = L"<client-config version=\"4\">";
#define TALVEX_ITEM(name, key, session) \
    clientConfig += L"<item key=\"" key L"\" value=\"value of " key L"\"/>";
    TALVEX_NAV_CLIENT_CONFIG(TALVEX_ITEM)
#undef TALVEX_ITEM
    clientConfig += L"</client-config>";
    std::wstring parameters = L"<parameters version=\"3\">";
// The parameter list takes two macros, so numeric entries get digits and text entries get letters;
// the value argument is unused in both.
#define TALVEX_NUMBER(name, item, value) parameters += L"<" item L">123</" item L">";
#define TALVEX_TEXT(name, item, value) parameters += L"<" item L">text</" item L">";
    TALVEX_NAV_PARAMETERS(TALVEX_NUMBER, TALVEX_TEXT)
#undef TALVEX_NUMBER
#undef TALVEX_TEXT
    parameters += L"<score-config>";
    // Adds 50 levels, with scores from 100 at level 1 to 5000 at level 50.
    for (int level = 1; level <= 50; ++level) {
        parameters += L"<level value=\"" + std::to_wstring(level) + L"\" score=\"" +
                      std::to_wstring(level * 100) + L"\"/>";
    }
    parameters += L"</score-config></parameters>";
    return L"<config>" + servers + L"<service-no><sms>1</sms><mms>2</mms></service-no>" +
           parameters +
           L"<hints><user-busy>busy</user-busy><addbuddy-phrases><s>a</s><s>b</s>"
           L"</addbuddy-phrases></hints>" +
           apps + clientConfig +
           L"<client><compatible>2</compatible><install-uri size=\"1\">http://i/</install-uri>"
           L"</client><services version=\"1\"/></config>";
}

void BM_NavReplyFromText(benchmark::State& state) {
    const std::wstring reply = FullReply();
    for (auto _ : state) {
        // Document and configuration are local to the iteration, so their construction and
        // destruction are timed too.
        qzsys::xml::CXmlDocument document;
        document.LoadXml(reply);
        qzbiz::CNavConfiguration nav;
        nav.LoadFromXml(*document.RootElement());
        benchmark::DoNotOptimize(nav);
    }
    // size() counts wide characters, so the reported rate takes each character as one byte,
    // whatever the width of wchar_t.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(reply.size()));
    state.counters["reply_chars"] = static_cast<double>(reply.size());
}
BENCHMARK(BM_NavReplyFromText);

// The tree is built once, outside the timed loop, so the gap to BM_NavReplyFromText is roughly the
// cost of parsing the text and freeing its tree.
void BM_NavReplyFromTree(benchmark::State& state) {
    qzsys::xml::CXmlDocument document;
    document.LoadXml(FullReply());
    for (auto _ : state) {
        qzbiz::CNavConfiguration nav;
        nav.LoadFromXml(*document.RootElement());
        benchmark::DoNotOptimize(nav);
    }
}
BENCHMARK(BM_NavReplyFromTree);

void BM_LocalConfiguration(benchmark::State& state) {
    const std::wstring base =
        L"<ImpsConfiguration><AppSettings><NavigatorUrl>http://n/</NavigatorUrl>"
        L"<HTKeepAliveInterval>45</HTKeepAliveInterval><ShareContentType>3</ShareContentType>"
        L"<SingleInstance>true</SingleInstance></AppSettings></ImpsConfiguration>";
    const std::wstring fixed =
        L"<ImpsConfiguration><AppSettings><HTMode>Tunnel</HTMode></AppSettings>"
        L"</ImpsConfiguration>";
    for (auto _ : state) {
        qzbiz::CLocalConfiguration local;
        // The two texts share no setting: HTMode appears only in fixed, so no iteration has one
        // value override another.
        local.Load(base, fixed);
        benchmark::DoNotOptimize(local);
    }
}
BENCHMARK(BM_LocalConfiguration);

}  // namespace
BENCHMARK_MAIN();
