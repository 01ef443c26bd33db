// A chat window host that sends nothing and answers every question with "no": for the tests
// that need a real chat window but not its sending.
#pragma once

#include "Classes/ChatWindow/ImChatWindow.h"

namespace shelltest {

struct QuietChatHost : chatwnd::IChatSendHost {
    std::optional<chatwnd::ContactRecord> Contact(int) override { return std::nullopt; }
    chatwnd::SmsCounters UserSms() override { return {}; }
    bool UserOffline() override { return false; }
    int CurrentDialog() override { return 0; }
    int SendIm(int, const std::wstring&, int, int, const std::vector<std::wstring>&) override {
        return 0;
    }
    int SendSms(int, const std::wstring&) override { return 0; }
    int SendNudge(int) override { return 0; }
    bool Confirm(const std::wstring&) override { return false; }
    void Alert(const std::wstring&) override {}
    std::optional<uint64_t> FileSize(const std::wstring&) override { return std::nullopt; }
    std::time_t Now() override { return 1; }
};

}  // namespace shelltest
