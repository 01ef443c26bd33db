// The catalogues beside the joined groups: the category tree over HTTP, the
// recommended groups and the topics over Pelq, and the recommended-topic
// list document.
#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/NavConfiguration.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/core/WebRequestFactoryWrapper.h"
#include "qzbiz/pgroup/PGroupManagerImpl.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/HttpRequest.h"
#include "qzsys/XmlTextWriter.h"

namespace qzbiz {

namespace pelq = qzprotocol::pelq;
namespace web = qzprotocol;
using namespace pgroupxml;
using qzsys::ClientLogger;
using qzsys::xml::CXmlTextWriter;

// Loads the group catalogues and keeps the last good copy of each in memory. The category tree
// goes from InitGroupCategorys through an HTTP request to its callback, which parses it and raises
// a load status; the true returned here means only that loading was started. Recommended groups
// and topics are asked for over Pelq, and their outcome goes to the caller's callback as a code, 0
// for success. The recommended-topic list is read from and written to text by a matching pair of
// methods. A failed answer leaves the earlier catalogue as it was.
bool CPGroupManagerImpl::InitGroupCategorys() {
    if (LoadPGCategorysFromLocal()) {
        const int version = ToInt(m_categoryVersion);
        const int wanted = static_cast<int>(m_session->GetConfigurationManager()
                                                .GetConfiguration()
                                                .GetNavConfiguration()
                                                .GetParametersConfiguration()
                                                .GetGroupcategoryVersion());
        if (version == wanted) {
            RaiseLoadStatus(0, 5);
            return true;
        }
    }
    AsyncGetGroupCategorys();
    return true;
}

// No copy of the category document is kept: the tree is fetched at every
// sign-in, which costs one small request.
bool CPGroupManagerImpl::LoadPGCategorysFromLocal() { return false; }

// Without an address or a request object this logs and returns, and no load status is raised, so a
// listener must not count on hearing back.
void CPGroupManagerImpl::AsyncGetGroupCategorys() {
    const std::wstring address = m_session->GetConfigurationManager()
                                     .GetConfiguration()
                                     .GetNavConfiguration()
                                     .GetServersConfiguration()
                                     .GetGroupCategory();
    if (address.empty()) {
        ClientLogger::BizError(L"PersonalGroupManager.GetGroupCategorys", L"Failed",
                               L"Url is Empty");
        return;
    }
    const std::wstring url = address + L"?T=PGCategory&p1=Imps&p2=L";
    // The answer can come after the manager is gone. The handler holds only a weak reference, so
    // it does not keep the manager alive, and it tests that reference before it touches this.
    std::weak_ptr<CPGroupManagerImpl*> alive = m_alive;
    auto request = m_session->GetWebRequestFactory().CreateWebRequest(
        [this, alive](const web::THttpResponseResult& result) {
            if (!alive.expired()) AsyncGetGroupCategorysCallback(result);
        },
        web::WEB_RESPONSE_XML, false, false);
    if (!request) {
        ClientLogger::BizError(L"PersonalGroupManager.GetGroupCategorys", L"Failed",
                               L"no web request");
        return;
    }
    request->Request(url, qzsys::comm::REQUEST_METHOD_GET);
}

void CPGroupManagerImpl::AsyncGetGroupCategorysCallback(const web::THttpResponseResult& result) {
    // Counts every answer, failed ones included, so it tells that a request has ended and not that
    // a tree was loaded.
    ++m_categoryAnswers;
    if (result.m_result == web::kWebResultBadStatus) {
        ClientLogger::BizError(L"Biz.PersonalGroup.Categorys", L"\u901A\u4FE1\u5931\u8D25", L"");
        return;
    }
    if (result.m_result == web::kWebResultTimedOut) {
        ClientLogger::BizError(L"Biz.PersonalGroup.Categorys", L"\u901A\u4FE1\u8D85\u65F6", L"");
        return;
    }
    // From here on an unusable answer is dropped without a log entry. The old tree stays because
    // ParseGetGroupCategorys, which clears it, is reached only with a group-category element in
    // hand.
    if (result.m_result != web::kWebResultSuccess || !result.m_xml) return;
    const CXmlElement* category = Child(Child(result.m_xml.get(), L"results"), L"group-category");
    if (!category) return;
    ParseGetGroupCategorys(*category);
    RaiseLoadStatus(0, 5);
}

// Replaces the whole tree and its version. Two levels are read, and anything nested deeper is
// ignored.
void CPGroupManagerImpl::ParseGetGroupCategorys(const CXmlElement& e) {
    m_categoryVersion = Attr(e, L"version");
    m_categories.clear();
    for (const CXmlElement* top : ListFrom(&e, L"category")) {
        if (top->Value() != L"category") continue;
        // The top node has to exist as a shared pointer before its children are made, since each
        // child is handed a reference to it. A top node's own parent reference is empty.
        auto node = std::make_shared<CPGroupCategory>(Attr(*top, L"id"), Attr(*top, L"value"),
                                                      std::weak_ptr<CPGroupCategory>());
        for (const CXmlElement* child : ListFrom(top, L"category")) {
            if (child->Value() != L"category") continue;
            node->ChildList().push_back(std::make_shared<CPGroupCategory>(
                Attr(*child, L"id"), Attr(*child, L"value"), node));
        }
        m_categories.push_back(node);
    }
}

// Only second-level ids are found. A child named "Chess" under "Games" gives "Games/Chess"; the id
// of "Games" itself, or an unknown id, gives an empty string.
std::wstring CPGroupManagerImpl::GroupCategoryIdToStr(const std::wstring& id) const {
    for (const auto& top : m_categories)
        for (const auto& child : top->ChildList())
            if (child->Id() == id) return top->Name() + L"/" + child->Name();
    return std::wstring();
}

// Sends the given version in a topic-list element inside args. The handler passes on only the
// outcome code and does not read a topic list from the answer.
void CPGroupManagerImpl::AsyncGetGroupTopic(const std::wstring& version, AsyncCallback callback) {
    std::wstring body;
    CXmlTextWriter w(&body);
    w.WriteStartElement(L"args");
    w.WriteStartElement(L"topic-list");
    w.WriteAttributeString(L"version", version);
    w.WriteEndElement();
    w.WriteEndElement();
    Send(MakeServiceRequest(L"PGGetGroupTopic"), body, [callback](const Uplink& p) {
        LogFailure(L"Biz.PersonalGroup.GetGroupTopic", p);
        Complete(callback, OutcomeCode(p, 5024));
    });
}

void CPGroupManagerImpl::AsyncGetCommendGroup(AsyncCallback callback) {
    Send(MakeServiceRequest(L"PGGetRecommendGroup"), std::wstring(),
         [this, callback](const Uplink& p) {
             LogFailure(L"Biz.PersonalGroup.GetGroupTopic", p);
             int code = OutcomeCode(p, 5025);
             if (code == 0) {
                 // A successful transport is not yet a success: the code is set to a failure with
                 // detail 200 and returns to 0 only after the list has been read. A malformed body
                 // gives detail 1, and a well-formed one without a group-list keeps the 200.
                 code = CAsyncResult::ComposeStatusCode(5025, ASYNC_KIND_PELQ, 200);
                 bool malformed = false;
                 auto document = XmlBodyOf(*p.response, &malformed);
                 if (malformed) {
                     code = CAsyncResult::ComposeStatusCode(5025, ASYNC_KIND_PELQ, 1);
                     ClientLogger::BizError(L"Biz.PersonalGroup.GetGroupTopic",
                                            L"\u7CFB\u7EDF\u9519\u8BEF", L"");
                 } else if (const CXmlElement* list =
                                Child(Child(document.get(), L"results"), L"group-list")) {
                     // Cleared only once the new list has been found, so the failures above keep
                     // the earlier groups. A list without groups counts as success and leaves
                     // none.
                     m_recommendGroups.clear();
                     for (const CXmlElement* g : ListFrom(list, L"group")) {
                         // A group without a uri is skipped and the rest are still taken.
                         if (!HasAttr(*g, L"uri")) continue;
                         auto group = std::make_shared<CPersonalGroup>();
                         group->SetUri(Attr(*g, L"uri"));
                         group->m_introduce = Attr(*g, L"introduce");
                         group->m_portraitCrc = ToInt(Attr(*g, L"portrait-crc"));
                         group->SetDisplayName(Attr(*g, L"name"));
                         group->m_currentMemberCount = ToInt(Attr(*g, L"current-member-count"));
                         group->m_memberLimit = ToInt(Attr(*g, L"limit-member-count"));
                         m_recommendGroups.push_back(group);
                     }
                     // Raised before the callback runs, so listeners hear of the new list before
                     // the caller gets its result.
                     RaiseLoadStatus(0, 4);
                     code = 0;
                 }
             }
             Complete(callback, code);
         });
}

// No copy of the recommended-topic list is kept, so the list starts empty at
// every sign-in.
bool CPGroupManagerImpl::LoadRecommendTopicsFromLocal() { return LoadRecommendTopics(L""); }

// Returns false only for empty text. True does not promise a new list: it also comes back when the
// version is unchanged or the text could not be parsed.
bool CPGroupManagerImpl::LoadRecommendTopics(const std::wstring& text) {
    if (text.empty()) return false;
    try {
        qzsys::xml::CXmlDocument document;
        document.LoadXml(text);
        const CXmlElement* list = Child(&document, L"topic-list");
        // The same version means the list already held is kept, and the topics in the document are
        // not looked at.
        if (list && Attr(*list, L"version") != m_topicListVersion) {
            m_topicListVersion = Attr(*list, L"version");
            m_topicMaxCount = ToInt(Attr(*list, L"max-count"));
            m_recommendTopics.clear();
            for (const CXmlElement* t : ListFrom(list, L"topic")) {
                auto topic = std::make_shared<CPGroupTopic>();
                topic->SetTitle(Attr(*t, L"title"));
                topic->SetCreateDate(Attr(*t, L"create-date"));
                topic->SetTopicId(Attr(*t, L"id"));
                topic->SetTopicUrl(Attr(*t, L"url"));
                // Set only when the attribute is there, so that a topic without one keeps the type
                // it was constructed with.
                if (HasAttr(*t, L"topic-type")) topic->SetTopicType(ToInt(Attr(*t, L"topic-type")));
                m_recommendTopics.push_back(topic);
            }
        }
    } catch (const std::exception&) {
        // The text is parsed before the old list is touched, so a document that does not parse
        // leaves version and topics as they were.
        ClientLogger::BizError(L"Biz.PersonalGroup.Topics", L"topic list unreadable", L"");
    }
    return true;
}

// Writes the form that LoadRecommendTopics reads. An empty list gives empty text and not an empty
// topic-list element, and the loader answers such text with false.
std::wstring CPGroupManagerImpl::SaveCommendTopicsFile() const {
    if (m_recommendTopics.empty()) return std::wstring();
    std::wstring text;
    CXmlTextWriter w(&text);
    w.WriteStartElement(L"topic-list");
    w.WriteAttributeString(L"version", m_topicListVersion);
    w.WriteAttributeString(L"max-count", std::to_wstring(m_topicMaxCount));
    for (const auto& t : m_recommendTopics) {
        w.WriteStartElement(L"topic");
        w.WriteAttributeString(L"title", t->GetTitle());
        w.WriteAttributeString(L"url", t->GetTopicUrl());
        // Only the local calendar day is kept, without leading zeros: the first of June 2030 is
        // written as 2030-6-1, and the time of day is lost.
        const qzsys::_QzDateTime d = t->CreateDate().ToLocalDateTime();
        w.WriteAttributeString(L"create-date", std::to_wstring(d.year) + L"-" +
                                                   std::to_wstring(d.month) + L"-" +
                                                   std::to_wstring(d.day_of_month));
        w.WriteAttributeString(L"id", t->GetTopicId());
        w.WriteAttributeString(L"topic-type", std::to_wstring(t->GetTopicType()));
        w.WriteEndElement();
    }
    w.WriteEndElement();
    return text;
}

}  // namespace qzbiz
