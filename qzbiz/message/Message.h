// The in-memory message of the business core: chats, SMS, nudges, records.
//
// Contract: main (business) thread. A producer fills the fields, then shares
// the message through a shared pointer; nobody changes it afterwards, apart
// from a chat's status becoming failed. Copies share the sender and the
// receivers (the pointers are copied, not the participants). Every field has a
// defined value after construction: kind, status and content type start at 0.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qzbiz/core/Participant.h"
#include "qzsys/PcTime.h"

namespace qzbiz {

// The kind word: single bits or bit groups, so stores can select classes of kinds.
enum EMessageType : int {
    MESSAGE_TYPE_NONE = 0,
    MESSAGE_TYPE_IM = 0x1,
    MESSAGE_TYPE_SMS = 0x4,             // an SMS to a contact, as saved
    MESSAGE_TYPE_SMS_MESSAGE = 0x6,     // an SMS as built, before it is saved
    MESSAGE_TYPE_SMS_OTHER = 0x8,       // filed like 4
    MESSAGE_TYPE_TRANSFER = 0x10,       // a file or image transfer record
    MESSAGE_TYPE_TRANSFER_FILE = 0x20,  // shown like 0x10
    MESSAGE_TYPE_TRANSFER_FOLDER = 0x40,
    MESSAGE_TYPE_ADD_BUDDY_REQUEST = 0x100,
    MESSAGE_TYPE_ADD_BUDDY = MESSAGE_TYPE_ADD_BUDDY_REQUEST,
    MESSAGE_TYPE_ADD_BUDDY_ANSWER = 0x200,
    MESSAGE_TYPE_GROUP_EVENT = 0x1000,
    MESSAGE_TYPE_GROUP_LEFT = 0x2000,
    MESSAGE_TYPE_GROUP_INVITE = 0x8000,
    MESSAGE_TYPE_GROUP_MESSAGE = 0xF000,
    MESSAGE_TYPE_SYSTEM = 0x10000,
    MESSAGE_TYPE_IM_OTHER = 0x20000,      // stored with a chat's fields
    MESSAGE_TYPE_SUBSTATUS_A = 0x100000,  // stored with a one-byte sub-status
    MESSAGE_TYPE_NUDGE = 0x200000,
    MESSAGE_TYPE_SUBSTATUS_B = 0x400000,
    MESSAGE_TYPE_DIRECT_SMS = 0x1000000,
    MESSAGE_TYPE_DIRECT_SMS_OTHER = 0x2000000,
    MESSAGE_TYPE_TIMED_SMS = 0x4000000,
};

enum EMessageStatus : int {
    MESSAGE_STATUS_NONE = 0,
    MESSAGE_STATUS_SYSTEM_RECEIVED = 1,
    MESSAGE_STATUS_DELIVERED = 2,
    MESSAGE_STATUS_SEND_FAILED = 3,
    MESSAGE_STATUS_NUDGE_SENT = 5,
    MESSAGE_STATUS_NUDGE_RECEIVED = 6,
};

enum EMessageContentType : int {
    MESSAGE_CONTENT_PLAIN = 0,  // "text/plain"
    MESSAGE_CONTENT_HTML = 1,   // "text/html-fragment", the client's message markup
};

// The classes of kinds the consumers test.
inline bool IsChatKind(int kind) { return (kind & 0xF) == kind; }
inline bool IsTransferKind(int kind) { return (kind & 0xF0) != 0; }
inline bool IsBuddyKind(int kind) { return (kind & 0x300) != 0 && (kind & 0x300) == kind; }
inline bool IsGroupMessageKind(int kind) { return kind == MESSAGE_TYPE_GROUP_MESSAGE; }

class CMessage {
public:
    using Participants = std::vector<std::shared_ptr<CParticipant>>;

    CMessage();
    CMessage(const CMessage& other);
    CMessage& operator=(const CMessage& other);
    virtual ~CMessage();

    virtual const std::wstring& GetBody() const { return m_body; }
    virtual int GetContentType() const { return m_contentType; }
    virtual const std::wstring& GetId() const { return m_id; }
    virtual Participants GetReceivers() const { return m_receivers; }
    virtual void AddReceiver(std::shared_ptr<CParticipant> receiver);
    virtual const qzsys::CPcTime& GetTime() const { return m_time; }
    virtual std::shared_ptr<CParticipant> GetSender() const { return m_sender; }
    virtual int GetType() const { return m_type; }
    virtual void SetType(EMessageType type) { m_type = type; }
    virtual const std::wstring& GetExtend() const { return m_extend; }
    virtual int GetStatus() const { return m_status; }

    void SetOfflineMsg(bool offline) { m_offline = offline; }
    bool IsOfflineMsg() const { return m_offline; }

    // The producers fill these directly.
    std::wstring m_body;
    int m_contentType = MESSAGE_CONTENT_PLAIN;
    std::wstring m_id;
    std::wstring m_extend;
    Participants m_receivers;
    qzsys::CPcTime m_time;
    std::shared_ptr<CParticipant> m_sender;
    int m_type = MESSAGE_TYPE_NONE;
    int m_status = MESSAGE_STATUS_NONE;
    bool m_offline = false;
    std::wstring m_senderNickName;
    qzsys::CPcTime m_arrivalTime;  // zero until a group message arrives
};

class CImMessage : public CMessage {
public:
    CImMessage();
    CImMessage(std::wstring body, std::shared_ptr<CParticipant> sender);
};

class CSmsMessage : public CMessage {
public:
    CSmsMessage();
    CSmsMessage(const std::wstring& body, std::shared_ptr<CParticipant> sender);
};

// The id of a message the client names itself (no id from the server): the
// lower-case hexadecimal MD5 of the UTF-8 body followed by the local time
// ("%d-%d-%d %d:%d:%d") and a sequence number of this process, so that the
// same text twice in one second makes two ids and both are kept in history.
std::wstring GenerateLocalMessageId(const std::wstring& body, const qzsys::CPcTime& time);

}  // namespace qzbiz
