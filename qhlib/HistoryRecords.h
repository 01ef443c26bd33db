// The history library's own records: what the flat interface builds, the
// queues carry and the store writes.
//
// Contract: plain values held by shared pointers. A producer fills a record
// and hands it on; from then on nobody changes it (a message may be read by
// the worker and the cache thread at the same moment).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qhlib/History.h"

namespace qhistroy {

// Participant types as the store meets them.
enum EHistoryParticipantType {
    HISTORY_PARTICIPANT_CONTACT = 0,     // the only type that enters Latest
    HISTORY_PARTICIPANT_USER = 1,        // the signed-in user (recognised by id, not by type)
    HISTORY_PARTICIPANT_MOBILE = 2,      // a person known by mobile number
    HISTORY_PARTICIPANT_GROUP_FLAG = 6,  // a personal group with its group flag set
    HISTORY_PARTICIPANT_GROUP = 8,       // a personal group
    HISTORY_PARTICIPANT_SYSTEM = 9,      // the system sender
};

struct _Participant {
    std::wstring id;
    std::wstring name;
    std::wstring number;
    int type = 0;
};
using ParticipantPtr = std::shared_ptr<_Participant>;

struct _Message {
    std::wstring id;
    std::wstring body;
    std::wstring extend;
    std::wstring peer;
    int kind = 0;
    int status = 0;
    _QhSimpleDateTime time{};
    ParticipantPtr sender = std::make_shared<_Participant>();
    std::vector<ParticipantPtr> receivers;
};
using MessagePtr = std::shared_ptr<_Message>;

struct _GroupEvent : _Message {
    ParticipantPtr group = std::make_shared<_Participant>();
};
using GroupEventPtr = std::shared_ptr<_GroupEvent>;

struct _GroupArg {
    std::wstring id;
    std::wstring name;
    bool groupFlag = false;
};

struct QueryMessageResult {
    std::vector<MessagePtr> items;
    int page = 0;
    int pages = 0;
    int pageSize = 0;
    int total = 0;
    // Set when a database error cut the read short: the list is then empty.
    bool failed = false;
};

struct QueryGroupEventResult {
    std::vector<GroupEventPtr> items;
    int page = 0;
    int pages = 0;
    int pageSize = 0;
    int total = 0;
    // Set when a database error cut the read short: the list is then empty.
    bool failed = false;
};

// A day on which messages exist: the date, the newest message of that day and
// the key that names the conversation.
struct DayEntry {
    _QhSimpleDate date{};
    std::wstring messageId;
    std::wstring key;
};
using DateList = std::vector<DayEntry>;
using RecentPeerList = std::vector<std::pair<ParticipantPtr, _QhSimpleDateTime>>;
using RecentTimeList = std::vector<std::pair<int, _QhSimpleDateTime>>;

// The texts under which the store writes participants and times. In an
// identity text a double quote of the name and a ">" of the id are doubled.
std::wstring ToIdentify(const ParticipantPtr& participant);
std::wstring ToIdentifyList(const std::vector<ParticipantPtr>& participants);
// An id as it stands between the angle brackets of an identity text.
std::wstring IdentityIdText(const std::wstring& id);
// Appends (name, id) pairs; on false the list is emptied, also of earlier pairs.
bool ParseIdentify(const std::wstring& text,
                   std::vector<std::pair<std::wstring, std::wstring>>& out);
// True when ParseIdentify would accept the text read up to its first NUL, as
// UTF-16 units or as UTF-8 bytes; builds nothing.
bool IdentityTextParses(const char16_t* text, std::size_t length);
bool IdentityTextParses(const unsigned char* utf8, std::size_t length);
std::wstring GenerateIdCSV(const std::vector<std::wstring>& items);
// Appends the items; the empty text is the empty list, and a text ending in
// ";" ends in an empty item (what GenerateIdCSV writes for one). False only for
// an unterminated quote; the items read so far stay.
bool ParseIdCSV(const std::wstring& text, std::vector<std::wstring>& out);
// "%04d-%02d-%02d %02d:%02d:%02d.%03d"
std::wstring FormatTimeText(const _QhSimpleDateTime& time);
// The time text up to its first blank (all of it when there is none).
std::wstring DateTextOf(const std::wstring& timeText);

}  // namespace qhistroy
