/*
 * Builds chat and SMS messages and makes ids for those that get none from the server. Each message
 * starts with the current time, and the derived constructors add the kind before taking text and
 * sender.
 */
#include "qzbiz/message/Message.h"

#include <atomic>

#include "qzsys/HashCrypto.h"
#include "qzsys/TxtUtil.h"

namespace qzbiz {

CMessage::CMessage() : m_time(qzsys::CPcTime::Now()) {}
CMessage::CMessage(const CMessage& other) = default;
CMessage& CMessage::operator=(const CMessage& other) = default;
CMessage::~CMessage() = default;

void CMessage::AddReceiver(std::shared_ptr<CParticipant> receiver) {
    m_receivers.push_back(std::move(receiver));
}

CImMessage::CImMessage() { m_type = MESSAGE_TYPE_IM; }

CImMessage::CImMessage(std::wstring body, std::shared_ptr<CParticipant> sender) : CImMessage() {
    m_body = std::move(body);
    m_sender = std::move(sender);
}

CSmsMessage::CSmsMessage() { m_type = MESSAGE_TYPE_SMS_MESSAGE; }

CSmsMessage::CSmsMessage(const std::wstring& body, std::shared_ptr<CParticipant> sender)
    : CSmsMessage() {
    m_body = body;
    m_sender = std::move(sender);
}

std::wstring GenerateLocalMessageId(const std::wstring& body, const qzsys::CPcTime& time) {
    // Shared by the whole process and atomic, so no two calls hash the same number. "hi" at
    // 2024-3-5 9:7:2 gives "hi2024-3-5 9:7:2#1" first and "...#2" next.
    static std::atomic<unsigned long long> sequence{0};
    std::wstring input =
        body + qzsys::qz_date_time_to_string(time.ToLocalDateTime(), qzsys::EDateFormat_DateTime) +
        L"#" + std::to_wstring(++sequence);
    return qzsys::txtutil::convert_to_hex_wcs(
        qzsys::crypto::simple_md5_buf(qzsys::txtutil::convert_wcs_to_utf8(input)),
        qzsys::txtutil::hex_case_lower);
}

}  // namespace qzbiz
