// A chat window's send host that knows no contact and sends nothing, for tests that need real
// chat windows without a core behind them.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "Classes/ChatWindow/ImChatSendLogic.h"

namespace windowtest {

struct CQuietChatHost : chatwnd::IChatSendHost {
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

}  // namespace windowtest
