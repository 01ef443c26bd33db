// Small readers the SMS, direct-SMS, system-message and voice-chat managers
// share: the code of an outcome, the parts of an answer's XML document, and
// the history record of an accepted SMS. Main thread; no state.
//
// Everything here treats the document as outside input: a missing element or
// attribute reads as absent (null, empty text), never as a fault.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qzbiz/core/HistoryManager.h"
#include "qzbiz/message/Message.h"
#include "qzprotocol/PelqConnection.h"
#include "qzprotocol/PelqMessage.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/XmlDocument.h"
#include "qzsys/XmlElement.h"

namespace qzbiz::sms_answer {

// 2 for a time-out, the status of a received answer, 1 for anything else.
inline int OutcomeCode(const qzprotocol::pelq::TUplinkPelqPackage& package) {
    if (package.type == qzprotocol::pelq::eUplinkTimeOut) return 2;
    if (package.type == qzprotocol::pelq::eUplinkReceive && package.response)
        return package.response->StatusCode();
    return 1;
}

inline qzprotocol::pelq::CPelqMessage::HeaderPtr Header(const wchar_t* name,
                                                        const std::wstring& value) {
    return std::make_shared<qzprotocol::pelq::CPelqHeader>(name, value);
}

inline const qzsys::xml::CXmlElement* Child(const qzsys::xml::CXmlNode* parent,
                                            const wchar_t* name) {
    if (!parent) return nullptr;
    const qzsys::xml::CXmlNode* node = parent->FirstChild(name);
    return node ? node->ToElement() : nullptr;
}

inline const qzsys::xml::CXmlElement* Next(const qzsys::xml::CXmlNode* element,
                                           const wchar_t* name) {
    const qzsys::xml::CXmlNode* node = element ? element->NextSibling(name) : nullptr;
    return node ? node->ToElement() : nullptr;
}

inline std::wstring Attribute(const qzsys::xml::CXmlElement* element, const wchar_t* name) {
    std::wstring value;
    if (element) element->GetAttribute(name, value);
    return value;
}

inline std::wstring Text(const qzsys::xml::CXmlElement* element) {
    std::wstring value;
    if (element) element->GetElementText(value);
    return value;
}

// The "results" document element of an answer, when it has an element inside.
// An answer whose document element is empty is logged with emptyLog (when
// given) and read as no document.
inline const qzsys::xml::CXmlElement* ResultsOf(const qzprotocol::pelq::CPelqMessage& message,
                                                const wchar_t* emptyLog) {
    const auto& xml = message.GetXmlBody();
    const qzsys::xml::CXmlElement* root = xml ? xml->RootElement() : nullptr;
    if (!root) return nullptr;
    bool hasElement = false;
    for (const qzsys::xml::CXmlNode* n = root->FirstChild(); n && !hasElement; n = n->NextSibling())
        hasElement = n->ToElement() != nullptr;
    if (!hasElement) {
        if (emptyLog) qzsys::ClientLogger::BizInfo(L"Sms", emptyLog, L"");
        return nullptr;
    }
    return root->Value() == L"results" ? root : nullptr;
}

// The Date header's time, or now.
inline qzsys::CPcTime TimeOf(const qzprotocol::pelq::CPelqMessage& message) {
    qzsys::CPcTime time = qzsys::CPcTime::Now();
    if (auto d = message.Date()) {
        qzsys::CPcTime parsed;
        if (qzsys::CPcTime::FromString(d->Value(), parsed)) time = parsed;
    }
    return time;
}

// Files an SMS the service accepted as a contact-history record of its kind.
inline void SaveSentSms(CHistoryManager& history, const CMessage& message) {
    std::vector<_QhParticipant> receivers;
    receivers.reserve(message.m_receivers.size());
    for (const auto& r : message.m_receivers)
        receivers.push_back(CHistoryManager::ConvertToPartcipant(r));
    _QhContactHistoryMessage record{};
    record.messageId = message.m_id.c_str();
    record.time = CHistoryManager::ConvertToSimpleTime(message.m_time.ToLocalDateTime());
    record.kind = message.m_type;
    record.sender = CHistoryManager::ConvertToPartcipant(message.m_sender);
    record.receivers = receivers.data();
    record.receiverCount = static_cast<uint32_t>(receivers.size());
    record.slotA.text = message.m_body.c_str();
    history.SaveContactMessage(record);
}

}  // namespace qzbiz::sms_answer
