// The address lookup over HTTP against a loopback stand-in of the service.
#include <chrono>
#include <thread>

#include "qzbiz/contact/tests/ContactTestSupport.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/NavConfiguration.h"
#include "testing/ChildProcess.h"

namespace contact_test {
namespace {

// Each test sets an address, looks an id up and then compares the result with the request the
// script received, so both directions of the exchange are checked. UseAddress has to come before
// Lookup, because the lookup takes its target from the session's configuration.
class ContactLookupThreaded : public ContactTest {
protected:
    ContactLookupThreaded()
        : server_(std::make_unique<LoopbackScript>("qzbiz/contact/tests/get_uri_server.py")) {}

    // Rewrites only the get-uri entry's text and loads it into the live session, so one test can
    // move from path to path without a new session.
    void UseAddress(const std::string& path) {
        qzsys::xml::CXmlDocument servers;
        servers.LoadXml(W("<servers><get-uri>" + base_ + path + "</get-uri></servers>"));
        session_.GetConfigurationManager()
            .GetConfiguration()
            .GetNavConfiguration()
            .GetServersConfiguration()
            .LoadFromXml(*servers.RootElement());
    }

    // The lookup's result once the web request worker has handed it back.
    CAsyncGetUriResult Lookup(const std::wstring& id) {
        // The wait is on a flag and not on the result, since a failed lookup also delivers a
        // result that the caller wants to see.
        bool done = false;
        CAsyncGetUriResult got;
        manager().AsyncGetUri(id, [&](const CAsyncGetUriResult& r) {
            got = r;
            done = true;
        });
        EXPECT_TRUE(RunUntil([&] { return done; }));
        return got;
    }

    std::string LastRequest() { return server_->LastRequest(); }

    // Must stay declared before base_, whose initializer calls it: members are initialized in
    // order of declaration.
    std::unique_ptr<LoopbackScript> server_;
    // Kept past the server's end, so the address still names its port.
    const std::string base_ = server_->Base();
};

TEST_F(ContactLookupThreaded, TheLookupPostsTheIdAndMapsEveryAnswer) {
    UseAddress("/found");
    CAsyncGetUriResult found = Lookup(L"123");
    EXPECT_EQ(found.GetStatusCode(), 0);
    EXPECT_EQ(found.GetUri(), L"sip:123@d.example");
    EXPECT_EQ(found.GetMobileNO(), L"13800000123");
    // The script reports the content type, a line break and the raw body, so one comparison covers
    // both the header and the field.
    EXPECT_EQ(LastRequest(), "text/xml\nSid=123");
    Lookup(L"");
    EXPECT_EQ(LastRequest(), "text/xml\n") << "an empty id posts an empty body";
    Lookup(L"1&x=2");
    // Escaping turns & into %26 and = into %3D, so the server sees the single field Sid with the
    // value 1&x=2 and no field x.
    EXPECT_EQ(LastRequest(), "text/xml\nSid=1%26x%3D2") << "the id cannot add fields";

    struct Case {
        const char* path;
        int code;
    };
    // An answer without an address can still be a success, as /empty shows. For the HTTP errors
    // the third part of the code is the status itself, 404 or 500; for the two answers that cannot
    // be used it is 1.
    for (const Case& c : std::vector<Case>{{"/empty", 0},
                                           {"/other", Code(2255, 1, 1)},
                                           {"/text", Code(2255, 1, 1)},
                                           {"/status/404", Code(2255, 1, 404)},
                                           {"/status/500", Code(2255, 1, 500)}}) {
        UseAddress(c.path);
        CAsyncGetUriResult r = Lookup(L"5");
        EXPECT_EQ(r.GetStatusCode(), c.code) << c.path;
        EXPECT_EQ(r.GetUri(), L"") << c.path;
    }
    // Nobody listening: no answer at all.
    server_.reset();
    UseAddress("/found");
    EXPECT_EQ(Lookup(L"5").GetStatusCode(), Code(2255, 1, 888));
}

}  // namespace
}  // namespace contact_test
