// The conversation tests' signed-in session with a real history file, for the
// SMS, direct-SMS, system-message and voice-chat managers: a test answers each
// request on the signed-in connection by hand and reads the rows back with
// the sqlite3 command.
#pragma once

#include <string>
#include <vector>

#include "qzbiz/message/SmsManager.h"
#include "qzbiz/message/tests/ConversationTestSupport.h"

namespace message_test {

class SmsTest : public ConversationTest {
protected:
    SmsTest() { EXPECT_TRUE(session_.GetHistoryManager().Initialize()); }

    // Rows of a table of the history file, one line each, in a fixed order.
    std::string Rows(const std::string& select) {
        session_.GetHistoryManager().UnInitialize();
        auto r = qzsys_test::run({"sqlite3", "-batch", dir_.file("9001/_History.dat"), select});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    }
    // "peer sender>receivers kind status body" of every SmsMessage row.
    std::string SmsRows() {
        return Rows(
            "select Peer || ' ' || SenderID || '>' || ReceiverIDS || ' ' || MessageType || ' ' || "
            "Status || ' ' || Body from SmsMessage order by Body, Peer, messageid");
    }

    // What a callback got, each call a line: "ok", "32052403 r0", "... Index=1".
    struct Results {
        std::vector<std::string> lines;
        SmsCallback Into() {
            return [this](const CAsyncSmsResult& r) {
                std::string line = r.IsOK() ? "ok" : std::to_string(r.GetStatusCode());
                if (r.GetErrorReason() != 0) line += " r" + std::to_string(r.GetErrorReason());
                for (const auto& [k, v] : r.m_values) line += " " + U8(k) + "=" + U8(v);
                lines.push_back(line);
            };
        }
        std::vector<std::string> Take() { return std::exchange(lines, {}); }
    };

    // The events of request i, comma-joined.
    std::string Events(size_t i) const {
        std::string out;
        for (const auto& h : Request(i).GetHeaders(L"N"))
            out += (out.empty() ? "" : ",") + U8(h->Value());
        return out;
    }
};

}  // namespace message_test
