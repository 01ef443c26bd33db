// A signed-in session for the transfer manager's tests, on the conversation
// tests' session: what the manager sends is kept on the fake signed-in
// connection, the peer's INFOs are played as the service would relay them,
// the engine is a recording one, and the four signals are kept as text.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "qzbiz/message/tests/ConversationTestSupport.h"
#include "qzbiz/transfer/FileTransferManager.h"
#include "qzbiz/transfer/TransferEngine.h"
#include "qzprotocol/PelqResponse.h"

namespace transfer_test {

using namespace qzbiz;
using message_test::U8;
using message_test::W;
using Lines = std::vector<std::string>;

class TransferTest : public message_test::ConversationTest {
protected:
    TransferTest() {
        engine_ = std::make_shared<CRecordingTransferEngine>();
        SetTransferEngine(engine_);
        user_->GetPresence().SetMainPresence(400);
        transfers().SetOverrideFilePath(dir_.file("TransferConfig.xml"));
        auto& t = transfers();
        slots_.emplace_back(t.ReceiveFileSignal.connect([this](const TFileTransferRecoder& r) {
            signals_.push_back("offered " + U8(r.orgName) + " " + std::to_string(r.fileSize));
        }));
        slots_.emplace_back(
            t.UpFileListSignal.connect([this](const std::vector<TFileTransferRecoder>& list) {
                signals_.push_back("list " + std::to_string(list.size()));
            }));
        slots_.emplace_back(t.TransferProcessSignal.connect([this](const TFileTransferRecoder& r) {
            signals_.push_back("progress " + U8(r.orgName) + " " +
                               std::to_string(r.transferStatusType) + " " +
                               std::to_string(r.currentRecv));
        }));
        slots_.emplace_back(t.CancelTransferSignal.connect(
            [this](TFileTransferRecoder r, int reason, int fromPeer) {
                signals_.push_back("cancel " + (r.orgName.empty() ? "-" : U8(r.orgName)) + " " +
                                   std::to_string(reason) + " " + std::to_string(fromPeer));
            }));
        UseTunnel();
    }
    ~TransferTest() override {
        slots_.clear();
        SetTransferEngine(nullptr);
    }

    CFileTransferManager& transfers() { return session_.GetFileTransferManager(); }
    Lines Signals() { return std::exchange(signals_, {}); }
    Lines Engine() { return engine_->Take(); }

    // A one-to-one dialog with the buddy, established.
    CConversationManager::DialogPtr Established(const std::string& sid) {
        auto dialog = manager().OpenConversation(Buddy(sid)->GetHandle())->GetCurrentDialog();
        AnswerMain(SentCount() - 1, 200);
        EXPECT_EQ(dialog->GetDialogStatus(), DIALOG_STATUS_ESTABLISHED);
        seen_ = SentCount();
        return dialog;
    }

    // The TransferV4 INFOs sent since the last call, as "T body".
    Lines Infos() {
        Lines out;
        for (; seen_ < SentCount(); ++seen_) {
            const auto& r = Request(seen_);
            if (U8(r.Method()) != "IN") continue;
            auto e = r.Event();
            EXPECT_TRUE(e && e->Value() == L"TransferV4");
            out.push_back(HeaderOf(r, L"T") + " " + U8(r.GetBody()));
        }
        return out;
    }
    void SkipSent() { seen_ = SentCount(); }

    // The answers sent since the last call, as "200 OK".
    Lines Answers() {
        Lines out;
        for (; answered_ < connection_->responses.size(); ++answered_) {
            const auto& r = *connection_->responses[answered_];
            out.push_back(std::to_string(r.StatusCode()) + " " + U8(r.ReasonPhrase()));
        }
        return out;
    }

    // The peer's TransferV4 INFO in the dialog.
    void FromPeer(const std::string& sid, const CConversationManager::DialogPtr& dialog,
                  const std::string& body) {
        Serve(L"IN",
              {{L"F", W("sip:" + sid + "@d.example")},
               {L"I", std::to_wstring(dialog->GetCallID())},
               {L"N", L"TransferV4"}},
              body);
    }

    static std::string IdOf(const std::string& body) {
        std::smatch m;
        return std::regex_search(body, m, std::regex("transfer-id=\"([^\"]+)\"")) ? m[1].str()
                                                                                  : std::string();
    }
    const TFileTransferRecoder* Record(const std::string& id) {
        for (const auto& r : transfers().GetRecords())
            if (U8(r.transferId) == id) return &r;
        return nullptr;
    }

    // A file of `size` bytes of a pattern in the test folder.
    std::string MakeFile(const std::string& name, std::size_t size) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
        const std::string path = dir_.file(name);
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_TRUE(f);
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return path;
    }

    std::shared_ptr<CRecordingTransferEngine> engine_;
    std::vector<boost::signals2::scoped_connection> slots_;
    Lines signals_;
    std::size_t seen_ = 0;
    std::size_t answered_ = 0;
};

}  // namespace transfer_test
