// The service's notices to the signed-in user ("M" requests with the event
// "system-message" and an XML body), and the per-user file of the notices
// already shown.
//
// A manager of the session (BizManagerBase.h), built and destroyed by the
// session, which gives it no initialisation step. Contract:
// - Main (business) thread only, the signal's slots included; no lock.
// - Only notices from the service itself (From is the service's domain) are
//   taken; the manager answers nothing and sends nothing.
// - A show-once notice is shown once per full id ("SystemMessage:" + raw id),
//   also across sign-ins: the ids shown are kept in "_SystemMessage.dat".
// - The sign-on link of a notice carries credentials only into an https link
//   whose host belongs to the credential's own domain; that link is kept in
//   memory for the client layer and is never logged or saved to history.
// - A body that is no XML, has no "msg" element or an unknown "show-once"
//   value is dropped; nothing throws.
#pragma once

#include <boost/signals2/signal.hpp>
#include <memory>
#include <string>
#include <vector>

#include "qzbiz/core/BizManagerBase.h"
#include "qzbiz/message/Message.h"
#include "qzprotocol/PelqConnection.h"

namespace qzsys::xml {
class CXmlElement;
}

namespace qzbiz {

class CSystemMessageManagerImpl;

class CSystemMessage : public CMessage {
public:
    static constexpr const wchar_t* kIdKey = L"SystemMessage:";

    CSystemMessage(const std::wstring& id, const std::wstring& content, const std::wstring& link,
                   const qzsys::CPcTime& endTime);
    explicit CSystemMessage(const std::shared_ptr<CMessage>& message);

    // "SystemMessage:" and the raw id.
    const std::wstring& GetId() const override;
    const qzsys::CPcTime& GetBeginTime() const { return m_beginTime; }
    const qzsys::CPcTime& GetEndTime() const { return m_endTime; }
    const std::wstring& GetLink() const { return m_link; }
    const std::wstring& GetContent() const { return m_content; }
    bool GetAutoPop() const { return m_autoPop; }
    bool GetAutoMiniShow() const { return m_miniWindow; }
    int GetShowHeight() const { return m_height; }
    int GetShowWidth() const { return m_width; }
    std::wstring GetMsgType() const { return m_msgType; }
    std::wstring GetMsgSso() const { return m_signOn; }
    void SetStatus(int status) { m_status = status; }

    // The raw id of an "id" attribute: its last 13 characters when it holds
    // the key, otherwise the attribute as it is.
    static std::wstring RawIdOf(const std::wstring& attribute);
    // Reads a link style ("c:...;mini:300,200;auto:1") into the message.
    void ApplyLinkStyle(const std::wstring& style);

    qzsys::CPcTime m_beginTime;
    qzsys::CPcTime m_endTime;
    std::wstring m_link;
    std::wstring m_content;
    std::wstring m_signOn;
    bool m_autoPop = false;
    bool m_miniWindow = false;
    std::wstring m_msgType;
    int m_height = 400;
    int m_width = 400;

private:
    mutable std::wstring m_fullId;
};

class CSystemMessageManager
    : public biz_manager_base<CSystemMessageManager, CSystemMessageManagerImpl> {
public:
    using SystemMessagePtr = std::shared_ptr<CSystemMessage>;
    using ReceiveSystemMessageSignal = boost::signals2::signal<void(const SystemMessagePtr&)>;

    CSystemMessageManager(int agentId, CSession* session);
    ~CSystemMessageManager() override;

    void DoReceiveSystemMsg(const qzprotocol::pelq::TDownlinkPelqPackage& package);
    ReceiveSystemMessageSignal& GetReceiveSystemMessageSignal();

    const std::vector<SystemMessagePtr>& GetSysMsgList() const;
    int GetSysMsgCount() const;
    bool IsExistLocalSysMsg(const std::wstring& fullId) const;
    void Clear();

    // The notice a body's document element describes, before any session
    // work: empty when it has no "msg" element. showOnce gets the attribute.
    static SystemMessagePtr ParseNotice(const qzsys::xml::CXmlElement& root,
                                        std::wstring& showOnce);
    // The link with its sign-on part, credentials filled in by replace only
    // where the link may carry them (https, host of the credential's domain).
    static std::wstring SignOnLink(const std::wstring& link, const std::wstring& signOn,
                                   const std::function<std::wstring(const std::wstring&)>& replace);
};

}  // namespace qzbiz
