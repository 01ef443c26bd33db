// A Pelq message's body as XML, for the login folder's managers. Internal to
// qzbiz/login; any thread that owns the message.
#pragma once

#include <memory>

#include "qzprotocol/PelqMessage.h"
#include "qzsys/XmlDocument.h"

namespace qzbiz::loginxml {

// The message's parsed body, or the body parsed now; null when there is none
// or it is not XML.
inline std::shared_ptr<const qzsys::xml::CXmlDocument> BodyOf(
    const qzprotocol::pelq::CPelqMessage& message) {
    if (message.GetXmlBody()) return message.GetXmlBody();
    if (message.GetBody().empty()) return nullptr;
    auto document = std::make_shared<qzsys::xml::CXmlDocument>();
    try {
        document->LoadXml(message.GetBody());
    } catch (const qzsys::xml::CXmlException&) {
        return nullptr;
    }
    return document;
}

}  // namespace qzbiz::loginxml
