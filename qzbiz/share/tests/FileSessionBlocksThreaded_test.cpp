// The HTTP block threads against the share-content store of testing/service: uploads parsed
// by python's email parser, downloads served with real ranged answers by nginx in front of it,
// and the store's scripted faults. Waits and the no-progress deadline run on a test clock.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "qzbiz/core/tests/LogCapture.h"
#include "qzbiz/share/FileSession.h"
#include "qzbiz/share/FileShareFiles.h"
#include "qzbiz/share/tests/FileSessionTestSupport.h"
#include "qzbiz/share/tests/P2PTestSupport.h"
#include "testing/ChildProcess.h"

namespace qzbiz {
namespace {

using namespace testing_share;
using qzsys_test::read_file;

constexpr std::size_t kFileSize = 65536 + 4464;
const char kSecret[] = "ssic-secret-4711";

// The store behind nginx, started once for the whole suite.
class CStore {
public:
    CStore() {
        m_child = std::make_unique<talvex::testing::CChildProcess>(
            "testing/service/service_share.py", std::vector<std::string>{"--store"});
        for (std::string line; m_child->ReadLine(line);) {
            if (line == "ready") break;
            const auto eq = line.find('=');
            if (eq != std::string::npos) m_values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        m_child->CloseOutput();
    }
    bool Ok() const { return m_values.count("nginx_port") != 0; }
    std::string Error() const { return m_values.count("error") ? m_values.at("error") : "none"; }
    std::string Nginx(const std::string& path) const {
        return "http://127.0.0.1:" + m_values.at("nginx_port") + path;
    }
    std::string Direct(const std::string& path) const {
        return "http://127.0.0.1:" + m_values.at("store_port") + path;
    }
    std::string Folder() const { return m_values.at("store_dir"); }
    std::string AccessLog() const { return m_values.at("nginx_log"); }

    // The store's record of every request, one line each, as python formats it.
    std::vector<std::string> Log(const std::string& format) const {
        const auto r = qzsys_test::python(
            "import json,sys,urllib.request\n"
            "for e in json.load(urllib.request.urlopen(sys.stdin.read())):\n"
            "    print(" +
                format + ")\n",
            Direct("/_log"));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return qzsys_test::lines(r.out);
    }
    void Script(const std::string& json) const {
        const auto r = qzsys_test::python(
            "import sys,urllib.request\n"
            "url, body = sys.stdin.read().split('\\n', 1)\n"
            "urllib.request.urlopen(urllib.request.Request(url, body.encode(), method='POST'))\n",
            Direct("/_script") + "\n" + json);
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }

private:
    std::unique_ptr<talvex::testing::CChildProcess> m_child;
    std::map<std::string, std::string> m_values;
};

CStore& Store() {
    static CStore store;
    return store;
}

std::vector<std::string> LinesOf(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

class FileSessionBlocksThreaded : public FileSessionTest {
protected:
    void SetUp() override {
        FileSessionTest::SetUp();
        if (!Store().Ok()) GTEST_SKIP() << "the store did not start: " << Store().Error();
        Navigation("http-applications",
                   "<upload-share-content>" + Store().Nginx("/hds/BlockUpload.aspx") +
                       "</upload-share-content><relay-upload-share-content>" +
                       Store().Nginx("/hds/RelayUpload.aspx") + "</relay-upload-share-content>");
        logBefore_ = Store().Log("1").size();
        accessBefore_ = LinesOf(Store().AccessLog()).size();
    }

    // The store's log lines of this test only.
    std::vector<std::string> StoreLog(const std::string& format) {
        auto all = Store().Log(format);
        return std::vector<std::string>(all.begin() + std::ptrdiff_t(logBefore_), all.end());
    }
    std::vector<std::string> AccessLog() {
        auto all = LinesOf(Store().AccessLog());
        return std::vector<std::string>(all.begin() + std::ptrdiff_t(accessBefore_), all.end());
    }

    std::shared_ptr<CFileSenderSession> Sender(const std::string& path, bool block) {
        auto s = std::make_shared<CFileSenderSession>(&session_);
        s->SetEventCallback(Recorder());
        s->SetBlockTransferClock(clock_.Make());
        EXPECT_TRUE(s->Open(nullptr, L"0d9c6a7e-1234-5678-9abc-def012345678", W(path), L"", 0,
                            false, block));
        s->SetTalvexCredential(W(kSecret));
        return s;
    }
    std::shared_ptr<CFileReceiverSession> Receiver(const std::string& source,
                                                   const std::wstring& downloadUrl,
                                                   const std::string& folder,
                                                   std::uint64_t expectStart = 0,
                                                   bool savePath = true) {
        CFileShareInfo info;
        info.m_isSender = false;
        info.m_shareContentId = L"77aa55cc-0000-1111-2222-333344445555";
        info.m_sessionId = L"TlvxPC4feedbeef";
        info.m_fileName = L"got.bin";
        info.m_downloadUrl = downloadUrl;
        info.m_sendToSelf = true;
        std::uint64_t size = 0;
        EXPECT_TRUE(sharefiles::SampleMd5(W(source), size, info.m_md5));
        info.m_fileSize = size;
        auto r = std::make_shared<CFileReceiverSession>(&session_);
        r->SetEventCallback(Recorder());
        r->SetBlockTransferClock(clock_.Make(requestLimit_));
        EXPECT_TRUE(r->Open(info, nullptr));
        r->SetTalvexCredential(W(kSecret));
        std::uint64_t start = 99;
        EXPECT_TRUE(
            r->AcceptFileShareContent(savePath ? W(folder + "/got.bin") : L"", false, start));
        EXPECT_EQ(start, expectStart);
        r->SetTransState(CFileReceiverSession::StateReceiving, true);
        return r;
    }
    // A copy of the first event of one of the types, once it arrived (the list may grow later).
    std::optional<CFileShareEventArgs> WaitFor(std::initializer_list<int> types) {
        std::optional<CFileShareEventArgs> found;
        RunUntil([&] {
            for (const auto& e : events_)
                for (int t : types)
                    if (e.m_eventType == t) {
                        found = e;
                        return true;
                    }
            return false;
        });
        return found;
    }
    // Uploads a file in block mode and gives its download address.
    std::wstring Uploaded(const std::string& path) {
        auto s = Sender(path, true);
        EXPECT_TRUE(s->SendFileBlockMode());
        const auto done = WaitFor({1, 9});
        EXPECT_TRUE(done && done->m_eventType == 9);
        const std::wstring url = done ? done->m_shareInfo.m_downloadUrl : L"";
        s->Cancel();
        events_.clear();
        logBefore_ = Store().Log("1").size();
        accessBefore_ = LinesOf(Store().AccessLog()).size();
        return url;
    }
    static std::string IdOf(const std::wstring& downloadUrl) {
        const std::string u = U(downloadUrl);
        return u.substr(u.rfind('/') + 1);
    }

    CFakeClock clock_;
    std::chrono::milliseconds requestLimit_{20000};
    std::size_t logBefore_ = 0;
    std::size_t accessBefore_ = 0;
};

TEST_F(FileSessionBlocksThreaded, ABlockUploadAndARangedDownloadArriveIdentical) {
    const std::string src = TempFile::Random(kFileSize);
    std::wstring downloadUrl, sessionId;
    const auto records = qzbiz_test::LoggedBy([&] {
        auto s = Sender(src, true);
        sessionId = s->GetFileShareInfo().m_sessionId;
        ASSERT_TRUE(s->SendFileBlockMode());
        const auto done = WaitFor({1, 9});
        ASSERT_TRUE(done);
        ASSERT_EQ(done->m_eventType, 9) << "block mode ends with the upload ready";
        downloadUrl = done->m_shareInfo.m_downloadUrl;
        s->Cancel();

        const std::string folder = NewFolder("in");
        auto r = Receiver(src, downloadUrl, folder);
        ASSERT_TRUE(r->ReceiveFileBlockMode());
        ASSERT_TRUE(WaitFor({1, 6}));
        EXPECT_EQ(WaitFor({1, 6})->m_eventType, 6);
        EXPECT_EQ(read_file(folder + "/got.bin"), read_file(src));
    });

    const std::string id = IdOf(downloadUrl);
    EXPECT_EQ(U(downloadUrl), Store().Nginx("/share/" + id));
    EXPECT_EQ(read_file(Store().Folder() + "/" + id), read_file(src));
    const std::string expectedUpload =
        std::string(
            "POST|/hds/BlockUpload.aspx?FileSize=70000&To=700002%3B700002|bytes=0-32767|"
            "ssic=") +
        kSecret + "|" + U(sessionId) + "|Orv2.0/PC 4.0.0000|UploadFile|" +
        std::filesystem::path(src).filename().string() + "|application/oct-stream|1|32768";
    const auto uploads = StoreLog(
        "'|'.join(str(x) for x in (e['method'], e['path'], e['range'], e['cookie'], e['pragma'],"
        " e['agent'], e['field'], e['filename'], e['type'], e['parts'], e['length']))");
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(uploads[0], expectedUpload);
    EXPECT_NE(uploads[1].find("|/upload/next?id=" + id + "|bytes=32768-65535|"), std::string::npos)
        << uploads[1];
    EXPECT_NE(uploads[2].find("|/upload/next?id=" + id + "|bytes=65536-69999|"), std::string::npos)
        << uploads[2];
    EXPECT_NE(uploads[2].find("|4464"), std::string::npos);

    const auto access = AccessLog();
    std::vector<std::string> gets;
    for (const auto& l : access)
        if (l.rfind("GET ", 0) == 0) gets.push_back(l);
    ASSERT_EQ(gets.size(), 3u);
    const std::string cookie = std::string(" c=ssic=") + kSecret;
    const std::regex fresh("GET /share/" + id + "\\?[0-9]{16} .*");
    for (const auto& [i, range] :
         std::vector<std::pair<int, std::string>>{{0, "bytes=0-32767 206"},
                                                  {1, "bytes=32768-65535 206"},
                                                  {2, "bytes=65536-69999 206"}}) {
        EXPECT_NE(gets[i].find(range), std::string::npos) << gets[i];
        EXPECT_TRUE(std::regex_match(gets[i], fresh)) << gets[i];
        EXPECT_NE(gets[i].find(cookie), std::string::npos) << "the service's own host";
    }
    for (const auto& r : records) EXPECT_EQ(U(r).find(kSecret), std::string::npos) << U(r);
}

TEST_F(FileSessionBlocksThreaded, AResumedDownloadFetchesTheStartOnceThenGoesOn) {
    const std::string src = TempFile::Random(kFileSize);
    const std::wstring url = Uploaded(src);
    const std::string folder = NewFolder("resume");
    {
        auto first = Receiver(src, url, folder);
        ASSERT_TRUE(first->WriteFileData(read_file(src).substr(0, 40000), FileTransferTcpServer));
        first->Cancel();
    }
    accessBefore_ = LinesOf(Store().AccessLog()).size();
    auto r = Receiver(src, url, folder, 40000, false);
    ASSERT_TRUE(r->ReceiveFileBlockMode());
    ASSERT_TRUE(WaitFor({1, 6}));
    EXPECT_EQ(WaitFor({1, 6})->m_eventType, 6);
    EXPECT_EQ(read_file(folder + "/got.bin"), read_file(src));
    const auto access = AccessLog();
    ASSERT_EQ(access.size(), 2u);
    EXPECT_NE(access[0].find(" bytes=0-32767 206"), std::string::npos) << access[0];
    EXPECT_NE(access[1].find(" bytes=40000-69999 206"), std::string::npos) << access[1];
}

TEST_F(FileSessionBlocksThreaded, AnAddressWithAQueryGetsTheTimeAfterAnAmpersand) {
    const std::string src = TempFile::Random(5000);
    const std::string id = IdOf(Uploaded(src));
    const std::string folder = NewFolder("q");
    auto r = Receiver(src, W(Store().Direct("/dl/ok/" + id + "?v=1")), folder);
    ASSERT_TRUE(r->ReceiveFileBlockMode());
    ASSERT_TRUE(WaitFor({1, 6}));
    EXPECT_EQ(read_file(folder + "/got.bin"), read_file(src));
    const auto gets = StoreLog("e['method'] + ' ' + e['path'] + ' ' + str(e['cookie'])");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_TRUE(std::regex_match(gets[0], std::regex("GET /dl/ok/" + id + "\\?v=1&[0-9]{16} None")))
        << gets[0] << ": another host than the service's gets no cookie";
}

TEST_F(FileSessionBlocksThreaded, UploadAnswersEndTheUploadAsTheirStatusSays) {
    struct Case {
        const char* script;
        int type;
        int reason;
        std::vector<long> waits;
        std::size_t requests;
    };
    const std::vector<long> backOff{500,  1000, 1500, 2000, 2500, 3000,
                                    3500, 4000, 4500, 5000, 5500};
    const std::string eleven = "[503,503,503,503,503,503,503,503,503,503,503]";
    const std::string twelve = "[503,503,503,503,503,503,503,503,503,503,503,503]";
    for (const Case& c :
         {Case{"[415]", 1, ShareReasonFileTypeRefused, {}, 1},
          Case{"[400]", 1, ShareReasonNone, {}, 1}, Case{"[404]", 1, ShareReasonNone, {}, 1},
          Case{"[\"notxml\"]", 1, ShareReasonNone, {}, 1},
          Case{twelve.c_str(), 1, ShareReasonRetriesUsedUp, backOff, 12},
          // The twelfth attempt succeeds: the file goes up after all.
          Case{eleven.c_str(), 9, ShareReasonNone, backOff, 12 + 2}}) {
        SCOPED_TRACE(c.script);
        events_.clear();
        clock_.sleeps.clear();
        logBefore_ = Store().Log("1").size();
        Store().Script(std::string("{\"upload\": ") + c.script + "}");
        auto s = Sender(TempFile::Random(kFileSize), true);
        std::vector<std::wstring> records = qzbiz_test::LoggedBy([&] {
            ASSERT_TRUE(s->SendFileBlockMode());
            ASSERT_TRUE(WaitFor({1, 9}));
        });
        const auto end = WaitFor({1, 9});
        EXPECT_EQ(end->m_eventType, c.type);
        EXPECT_EQ(end->m_reasonCode, c.reason);
        EXPECT_EQ(clock_.Sleeps(), c.waits);
        EXPECT_EQ(StoreLog("e['status']").size(), c.requests);
        if (c.reason == ShareReasonFileTypeRefused) {
            bool logged = false;
            for (const auto& r : records)
                logged = logged || r.find(L"not support file type.") != std::wstring::npos;
            EXPECT_TRUE(logged);
        }
        s->Cancel();
    }
}

TEST_F(FileSessionBlocksThreaded, BodiesThatAreNotTheAskedRangeNeverReachTheFile) {
    const std::string src = TempFile::Random(kFileSize);
    const std::string id = IdOf(Uploaded(src));
    for (const char* kind : {"whole", "shifted", "busy"}) {
        SCOPED_TRACE(kind);
        events_.clear();
        const std::string folder = NewFolder(kind);
        auto r = Receiver(src, W(Store().Nginx(std::string("/dl/") + kind + "/" + id)), folder);
        const auto started = clock_.now;
        ASSERT_TRUE(r->ReceiveFileBlockMode());
        const auto end = WaitFor({1, 6});
        ASSERT_TRUE(end);
        EXPECT_EQ(end->m_eventType, 1);
        EXPECT_EQ(end->m_reasonCode, ShareReasonRetriesUsedUp);
        EXPECT_GE(clock_.now - started, std::chrono::seconds(300)) << "the deadline, not sooner";
        EXPECT_LT(clock_.now - started, std::chrono::seconds(300 + 40));
        EXPECT_EQ(std::filesystem::file_size(folder + "/got.bin.tmp"), 0u);
        r->Cancel();
        std::filesystem::remove(U(r->GetBreakResumeInfoFileName()));  // the next case starts anew
    }
}

TEST_F(FileSessionBlocksThreaded, AStuckDownloadFailsByTheDeadline) {
    const std::string src = TempFile::Random(5000);
    const std::string id = IdOf(Uploaded(src));
    requestLimit_ = std::chrono::milliseconds(100);  // each request gives up quickly
    auto r = Receiver(src, W(Store().Direct("/dl/stall/" + id)), NewFolder("stuck"));
    TBlockTransferClock c = clock_.Make(requestLimit_);
    c.m_noProgressLimit = std::chrono::seconds(10);
    r->SetBlockTransferClock(c);
    ASSERT_TRUE(r->ReceiveFileBlockMode());
    const auto end = WaitFor({1, 6});
    ASSERT_TRUE(end);
    EXPECT_EQ(end->m_eventType, 1);
    EXPECT_EQ(end->m_reasonCode, ShareReasonRetriesUsedUp);
}

TEST_F(FileSessionBlocksThreaded, ACancelDuringAStallAbortsTheRequest) {
    const std::string src = TempFile::Random(5000);
    const std::string id = IdOf(Uploaded(src));
    requestLimit_ = std::chrono::milliseconds(0);  // no whole-request limit: only the cancel
    const std::string folder = NewFolder("cancel");
    auto r = Receiver(src, W(Store().Nginx("/dl/stall/" + id)), folder);
    ASSERT_TRUE(r->ReceiveFileBlockMode());
    ASSERT_TRUE(RunUntil([&] { return StoreLog("e['path']").size() == 1; }));
    const auto before = std::chrono::steady_clock::now();
    r->Cancel();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_FALSE(r->IsFinished());
    EXPECT_TRUE(std::filesystem::exists(U(r->GetBreakResumeInfoFileName())))
        << "a one-to-one download cut off keeps its record";
}

TEST_F(FileSessionBlocksThreaded, AnUploadThatReplacesADirectShareWaitsForThePeer) {
    for (const wchar_t* modes : {L"block;relay;p2p;relayV2", L"block;relay;p2p;relayV2;scV2"}) {
        SCOPED_TRACE(U(modes));
        events_.clear();
        logBefore_ = Store().Log("1").size();
        const std::string src = TempFile::Random(kFileSize);
        auto s = Sender(src, false);
        s->UpdateFileShareInfo([&](CFileShareInfo& i) { i.m_modes = modes; });
        ASSERT_FALSE(s->IsBlockMode());
        ASSERT_TRUE(s->SendFileBlockMode());
        EXPECT_TRUE(s->IsP2PConverToHttpRelay());
        EXPECT_EQ(s->GetTransState(true), CFileSenderSession::StateSending);
        const auto ready = WaitFor({1, 9});
        ASSERT_TRUE(ready);
        ASSERT_EQ(ready->m_eventType, 9);
        EXPECT_FALSE(ready->m_shareInfo.m_downloadUrl.empty());
        ASSERT_EQ(StoreLog("e['path']").size(), 1u) << "one block, then the wait";
        EXPECT_NE(StoreLog("e['path']")[0].find("/hds/RelayUpload.aspx?FileSize="),
                  std::string::npos);
        s->ContinueHttpRelay();
        ASSERT_TRUE(RunUntil([&] { return StoreLog("e['path']").size() == 3; }));
        if (std::wstring(modes).find(L"scV2") == std::wstring::npos) {
            const auto sent = WaitFor({1, 5});
            ASSERT_TRUE(sent);
            EXPECT_EQ(sent->m_eventType, 5);
        }
        s->Cancel();
        Drain();
        for (const auto& e : events_) {
            if (std::wstring(modes).find(L"scV2") != std::wstring::npos) {
                EXPECT_NE(e.m_eventType, 5) << "the peer's completion message ends it";
            }
        }
        EXPECT_EQ(read_file(Store().Folder() + "/" + IdOf(ready->m_shareInfo.m_downloadUrl)),
                  read_file(src));
    }
}

TEST_F(FileSessionBlocksThreaded, ACancelWhileWaitingForThePeerEndsTheThread) {
    auto s = Sender(TempFile::Random(kFileSize), false);
    ASSERT_TRUE(s->SendFileBlockMode());
    ASSERT_TRUE(WaitFor({9}));
    s->Cancel();  // joins the waiting thread
    EXPECT_FALSE(s->IsHttpRelayRunning());
    ASSERT_TRUE(WaitFor({1}));
    EXPECT_EQ(WaitFor({1})->m_reasonCode, 0);
    EXPECT_EQ(StoreLog("e['path']").size(), 1u);
}

TEST_F(FileSessionBlocksThreaded, AnUploadFromThePeersPositionStillSendsTheRestOfTheFile) {
    const std::string src = TempFile::Random(kFileSize);
    auto s = Sender(src, true);
    ASSERT_TRUE(s->UpdateFileSendStartPosition(40000));
    ASSERT_TRUE(s->SendFileBlockMode());
    const auto done = WaitFor({1, 9});
    ASSERT_TRUE(done);
    ASSERT_EQ(done->m_eventType, 9);
    // The first request carries the start of the file; the next ones go on from the peer's
    // position, so the store holds everything the peer still lacks.
    EXPECT_EQ(StoreLog("e['range']"),
              (std::vector<std::string>{"bytes=0-29999", "bytes=40000-69999"}));
    const std::string stored =
        read_file(Store().Folder() + "/" + IdOf(done->m_shareInfo.m_downloadUrl));
    ASSERT_EQ(stored.size(), kFileSize);
    EXPECT_EQ(stored.substr(40000), read_file(src).substr(40000));
}

TEST(FileSessionCookieHosts, OnlyTheServiceShareContentHostsGetTheCookie) {
    const std::wstring upload = L"http://Store.Example:8080/hds/BlockUpload.aspx";
    const std::wstring relay = L"https://relay.example/hds/Relay.aspx";
    struct Case {
        const wchar_t* url;
        bool cookie;
    };
    for (const Case& c :
         {Case{L"http://store.example:8080/share/x?1", true},
          Case{L"http://STORE.example:8080", true}, Case{L"https://relay.example:443/dl/x", true},
          Case{L"https://relay.example/dl/x", true},
          Case{L"http://store.example/share/x", false},        // another port
          Case{L"https://store.example:8080/share/x", false},  // another scheme
          Case{L"http://relay.example/dl/x", false},
          Case{L"http://store.example:8080@evil.example/x", false},
          Case{L"http://evil.example/?store.example:8080", false},
          Case{L"store.example:8080/share", false}, Case{L"", false}}) {
        EXPECT_EQ(IsShareContentServiceUrl(c.url, upload, relay), c.cookie) << U(c.url);
    }
    EXPECT_FALSE(IsShareContentServiceUrl(L"http://a/", L"", L"")) << "no addresses, no cookie";
}

TEST(FileShareBlockAnswers, OnlyTheAskedBytesCount) {
    struct Case {
        long status;
        const char* range;
        std::size_t body;
        std::uint64_t first, last;
        bool accepted;
    };
    const std::uint64_t size = 70000;
    for (const Case& c : {Case{206, "bytes 32768-65535/70000", 32768, 32768, 65535, true},
                          Case{206, "bytes 32768-65535/*", 32768, 32768, 65535, true},
                          Case{206, "bytes 32769-65536/70000", 32768, 32768, 65535, false},
                          Case{206, "bytes 32768-65535/70001", 32768, 32768, 65535, false},
                          Case{206, "bytes 32768-65535/70000", 32767, 32768, 65535, false},
                          Case{206, "", 32768, 32768, 65535, false},
                          Case{206, "bytes 0-69999/70000", 70000, 0, 69999, true},
                          Case{200, "", 70000, 0, 69999, true},   // the whole file was asked
                          Case{200, "", 70000, 0, 32767, false},  // a range answered whole
                          Case{200, "", 32768, 0, 32767, false}, Case{204, "", 0, 0, 32767, false},
                          Case{206, "bytes 70000-70000/70000", 1, 70000, 70000, false}}) {
        EXPECT_EQ(IsAskedShareBlock(c.status, c.range, c.body, c.first, c.last, size), c.accepted)
            << c.status << " " << c.range << " " << c.body;
    }
}

TEST_F(FileSessionBlocksThreaded, BlockModeRefusesFilesAboveTheLimit) {
    Navigation("parameters",
               "<offline-max-share-content-size>1000</offline-max-share-content-size>");
    auto s = Sender(TempFile::Random(2000), true);
    EXPECT_FALSE(s->SendFileBlockMode());
    EXPECT_FALSE(s->IsHttpRelayRunning());
    const std::string src = TempFile::Random(2000);
    auto r = Receiver(src, L"http://127.0.0.1:1/x", NewFolder("limit"));
    EXPECT_FALSE(r->ReceiveFileBlockMode());
    auto small = Sender(TempFile::Random(1000), true);
    EXPECT_TRUE(small->SendFileBlockMode());
    EXPECT_TRUE(WaitFor({1, 9}));
}

}  // namespace
}  // namespace qzbiz
