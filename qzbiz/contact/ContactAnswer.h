// How the contact manager's source files read the service's answers to the
// requests they send: one outcome code per answer, one result per callback.
// Internal to qzbiz/contact; main thread only, like the manager.
#pragma once

#include <memory>

#include "qzbiz/contact/ContactManagerImpl.h"
#include "qzbiz/core/AsyncResult.h"
#include "qzsys/XmlDocument.h"

namespace qzbiz::contactxml {

constexpr int Code(int operation, int kind, int detail) {
    return CAsyncResult::ComposeStatusCode(operation, kind, detail);
}

// 0 for a final 200 answer; otherwise the status code of the outcome. A send
// that failed reports `failedDetail`.
inline int Outcome(const CContactManagerImpl::Package& package, int operation, int failedDetail) {
    namespace pelq = qzprotocol::pelq;
    if (package.type == pelq::eUplinkTimeOut) return Code(operation, ASYNC_KIND_PELQ, 2);
    if (package.type == pelq::eUplinkFailed) return Code(operation, ASYNC_KIND_PELQ, failedDetail);
    if (package.type != pelq::eUplinkReceive || !package.response)
        return Code(operation, ASYNC_KIND_PELQ, 1);
    const int status = package.response->StatusCode();
    return status == 200 ? 0 : Code(operation, ASYNC_KIND_PELQ, status);
}

inline CAsyncResult ResultOf(int code) {
    CAsyncResult result;
    if (code == 0) {
        result.SetOk();
    } else {
        result.SetStatusCode(code / 10000, (code / 1000) % 10, code % 1000);
    }
    return result;
}

inline void Complete(const CContactManager::AsyncCallback& callback, int code) {
    if (callback) callback(ResultOf(code));
}

// The answer body under `results`/`contacts`; null when missing or unreadable.
// `holder` keeps the document the element lives in.
inline const CXmlElement* AnswerContacts(const CContactManagerImpl::Package& package,
                                         std::shared_ptr<const qzsys::xml::CXmlDocument>& holder) {
    holder = XmlBodyOf(*package.response);
    return Child(Child(holder.get(), L"results"), L"contacts");
}

// The buddy list a buddy-list answer names, with its id and the collection's
// new version; null when the answer lacks any of the three.
inline const CXmlElement* AnswerBuddyList(const CContactManagerImpl::Package& package,
                                          std::shared_ptr<const qzsys::xml::CXmlDocument>& holder,
                                          int& id, std::wstring& version) {
    const CXmlElement* contacts = AnswerContacts(package, holder);
    const CXmlElement* list = Child(Child(contacts, L"buddy-lists"), L"buddy-list");
    version = contacts ? Attr(*contacts, L"version") : L"";
    if (!list || !list->GetAttributeInt(L"id", id) || version.empty()) return nullptr;
    return list;
}

}  // namespace qzbiz::contactxml
