// GoogleTest base for suites that talk to the loopback HTTP servers: libcurl
// set up for the suite, the servers shared by the process, and the test CA
// trusted for the duration of each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "qzsys/HttpRequest.h"
#include "testing/http/LocalServers.h"

namespace talvex::testing {

class CHttpServersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(qzsys::http::CHttpRequest::Initialize()); }
    static void TearDownTestSuite() { qzsys::http::CHttpRequest::UnInitialize(); }
    void SetUp() override {
        std::string why;
        m_servers = SharedLocalServers(&why);
        ASSERT_NE(m_servers, nullptr) << why;
        qzsys::http::CHttpRequest::SetCaBundle(m_servers->Get("ca_file"));
    }
    void TearDown() override { qzsys::http::CHttpRequest::SetCaBundle(""); }

    const CLocalServers* m_servers = nullptr;
};

}  // namespace talvex::testing
