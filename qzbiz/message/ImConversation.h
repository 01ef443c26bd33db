// Conversations (one chat window each) and their signalling dialogs.
//
// Contract:
// - Main (business) thread only; no lock. The conversation manager creates,
//   finds and closes them; callers may keep shared pointers, which keep the
//   objects but not their place in the manager.
// - A dialog holds its owner weakly: once the conversation is gone the dialog
//   reports call-id 0 and an empty conversation, and the manager sends nothing
//   for it.
// - Only the manager's SetDialogStatus changes a dialog's status, so every
//   change is signalled.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qzprotocol::pelq {
class CPelqUserAgent;
}

namespace qzbiz {

class CContact;
class CImConversation;
class CImMessage;

enum EDialogStatus : int {
    DIALOG_STATUS_IDLE = 0,      // not started, or a start on the main connection failed
    DIALOG_STATUS_STARTING = 1,  // a start request is out, or a stranger waits for validation
    DIALOG_STATUS_ESTABLISHED = 2,
    DIALOG_STATUS_CLOSED = 3,  // closed or refused
};

enum EDialogType : int {
    DIALOG_TYPE_CHAT = 1,
    DIALOG_TYPE_PGROUP = 2,
};

struct TDialogStatusChangedArgs {
    int m_oldStatus = 0;
    int m_newStatus = 0;
    int m_reason = 0;  // 0, or the result code of a stranger query
};

class CImDialog {
public:
    using ContactList = std::list<std::shared_ptr<CContact>>;
    using MessageList = std::list<std::shared_ptr<CImMessage>>;

    CImDialog(int handle, const std::shared_ptr<CImConversation>& owner);
    virtual ~CImDialog();

    int GetHandle() const { return m_handle; }
    ContactList& GetParticipants() { return m_participants; }
    const ContactList& GetParticipants() const { return m_participants; }
    ContactList& GetInvitees() { return m_invitees; }
    MessageList& GetTemporaryMessages() { return m_temporaryMessages; }
    int GetDialogStatus() const { return m_status; }
    int GetType() const { return m_type; }
    void SetType(int type) { m_type = type; }
    int GetMessageContentType() const { return m_contentType; }
    void SetMessageContentType(int type) { m_contentType = type; }
    bool GetOtherSupportNudge() const { return m_supportNudge; }
    bool GetOtherSupportShareBackground() const { return m_supportShareBackground; }
    bool GetOtherSupportMultiparty() const { return m_supportMultiparty; }
    bool IsBeInvited() const { return m_invited; }
    void SetBeInvited(bool invited) { m_invited = invited; }
    const std::wstring& GetXI() const { return m_xi; }
    void SetXI(const std::wstring& xi) { m_xi = xi; }
    bool IsXenoConversation() const { return m_stranger; }
    void SetXenoConversation(bool stranger) { m_stranger = stranger; }
    const std::wstring& GetXenoSource() const { return m_strangerSource; }
    void SetXenoSource(const std::wstring& source) { m_strangerSource = source; }
    std::shared_ptr<qzprotocol::pelq::CPelqUserAgent> GetCsAgent() const { return m_csAgent; }
    void SetCsAgent(std::shared_ptr<qzprotocol::pelq::CPelqUserAgent> agent);
    const std::wstring& GetReceiveUri() const { return m_receiveUri; }
    void SetReceiveUri(const std::wstring& uri) { m_receiveUri = uri; }
    std::optional<int> GetExpires() const { return m_expires; }
    void SetExpires(int seconds) { m_expires = seconds; }
    int GetSendsInFlight() const { return m_sendsInFlight; }
    bool IsClosePending() const { return m_closePending; }
    void SetClosePending(bool pending) { m_closePending = pending; }
    std::vector<std::wstring>& GetInvitedParticipantUris() { return m_invitedUris; }

    // Adds one to the CSeq counter and returns it: a dialog's first request has CSeq 1.
    int GetNextCSeq() { return ++m_cseq; }
    int GetCallID() const;
    bool IsConversationEmpty() const { return m_owner.expired(); }
    std::shared_ptr<CImConversation> GetOwner() const { return m_owner.lock(); }
    void SetOwner(const std::shared_ptr<CImConversation>& owner) { m_owner = owner; }
    // Requests go on the conversation server while the dialog is live there.
    bool UseCSServer() const;
    // The To of the dialog's requests; empty on a conversation server with
    // several participants, whom the server addresses itself.
    std::wstring GetReceiverUri() const;
    bool Contains(const std::shared_ptr<CContact>& contact) const;
    bool Contains(const std::wstring& rawUri) const;
    bool IsTempGroup() const;
    bool IsMulti() const { return m_participants.size() >= 2; }
    bool EnableAutoReply() const {
        return m_type != DIALOG_TYPE_PGROUP && m_participants.size() <= 1;
    }
    bool EnableCCToSms() const { return EnableAutoReply(); }

private:
    friend class CConversationManagerImpl;

    ContactList m_participants;
    ContactList m_invitees;
    std::wstring m_receiveUri;
    std::wstring m_strangerSource;
    int m_contentType = 1;
    int m_sendsInFlight = 0;
    MessageList m_temporaryMessages;
    std::weak_ptr<CImConversation> m_owner;
    std::shared_ptr<qzprotocol::pelq::CPelqUserAgent> m_csAgent;
    int m_type = DIALOG_TYPE_CHAT;
    int m_cseq = 0;
    bool m_invited = false;
    int m_status = DIALOG_STATUS_IDLE;
    bool m_closePending = false;
    std::wstring m_xi;
    std::optional<int> m_expires;
    int m_handle;
    bool m_stranger = false;
    bool m_supportNudge = false;
    bool m_supportShareBackground = false;
    bool m_supportMultiparty = false;
    std::vector<std::wstring> m_invitedUris;
};

class CImConversation {
public:
    using DialogMap = std::map<int, std::shared_ptr<CImDialog>>;

    CImConversation(int handle, int callId) : m_callId(callId), m_handle(handle) {}
    virtual ~CImConversation() = default;

    // The dialog with the smallest handle; empty when there is none.
    virtual std::shared_ptr<CImDialog> GetCurrentDialog() const;

    int GetHandle() const { return m_handle; }
    int GetCallID() const { return m_callId; }
    // Keeps a dialog already present under the same handle.
    void AddDialog(const std::shared_ptr<CImDialog>& dialog);
    std::shared_ptr<CImDialog> GetDialog(int handle) const;
    DialogMap& GetDialogs() { return m_dialogs; }

private:
    int m_callId;
    int m_handle;
    DialogMap m_dialogs;
};

// Compares two texts ignoring the case of ASCII letters only, so that text off
// the wire never reaches the C library's single-byte tables.
int wcsicmp(const std::wstring& a, const std::wstring& b);

}  // namespace qzbiz
