// The bodies the share-content manager writes into a dialog's requests and answers, the values it
// reads back out of the peer's, and the text forms of the peer-to-peer candidates.
//
// Contract
// - Plain functions, any thread, no locks; nothing throws past them. Builders return one-line
//   XML text (attribute values escaped by the writer); readers take a parsed element and give
//   empty text or 0 for whatever is absent or does not parse.
// - Candidate addresses travel as eight upper-case hex digits per IPv4 address, the first octet
//   most significant, joined by ";"; readers skip empty pieces and never fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qzbiz/share/FileShareRecords.h"
#include "qzbiz/share/P2PTransport.h"

namespace qzsys::xml {
class CXmlElement;
}

namespace qzbiz::sharemsg {

// Both sides announce this maximum, in units of 1024 bytes.
constexpr std::uint64_t kMaxShareSizeKb = 4194303;
// The modes a new share description holds: a peer with these does not race channels.
inline const wchar_t* const kPlainModes = L"block;relay;p2p;relayV2";
// The modes the transport announces (it races channels and punches UDP).
inline const wchar_t* const kDefaultModes = L"block;relay;p2p;relayV2;scV2;p2pudpv4";
// The accept answer of a share that takes no candidates; written as this exact text.
inline const wchar_t* const kPlainAcceptAnswer =
    L"<share-content><client prefer-types=\"200001\" /></share-content>";

bool HasMode(const std::wstring& modes, const wchar_t* word);

// "C0A80001" for 192.168.0.1; 0 for a text that is no IPv4 address (IPv6 included).
std::uint32_t convert_ip_unlong(const std::wstring& dotted);
// The dotted address of a hex value; an unparsable text gives "0.0.0.0".
std::wstring convert_ip_wstring(const std::wstring& hex);
// Own addresses as written: each non-zero one in hex, ";" after all but the last entry.
std::wstring WriteAddressList(const std::vector<std::wstring>& dotted);
std::vector<std::wstring> ReadAddressList(const std::wstring& text);

// Which side starts the direct channels as the sender. The receiving side starts only when
// its id is the greater text and the peer punches UDP; the offering side starts when its id is
// the greater text or the peer does not punch UDP. Equal ids (a share to oneself) start neither
// on the receiving side.
bool StartAsSenderOnAccepting(const std::wstring& ownSid, const std::wstring& peerSid,
                              const std::wstring& peerModes);
bool StartAsSenderOnOffering(const std::wstring& ownSid, const std::wstring& peerSid,
                             const std::wstring& peerModes);

// Relay signalling.
std::wstring BuildReadyBody(const std::wstring& shareContentId);
std::wstring BuildReconnectBody(const std::wstring& shareContentId, std::uint64_t completedSize);

// Session messages.
std::wstring BuildCompleteBody(const std::wstring& shareContentId, const std::wstring& url);
std::wstring BuildCancelBody(const std::wstring& shareContentId, const std::wstring& url,
                             const std::wstring& reason);
struct THttpRelayInfo {
    bool blockMode = false;
    bool p2pToRelay = false;
    bool directSendImage = false;  // the flag and a rich-text dialog
};
std::wstring BuildHttpRelayInfoBody(const CFileShareInfo& info, const THttpRelayInfo& how);
std::wstring BuildWapPushBody(const CFileShareInfo& info);

// Invitation and its answer.
std::wstring BuildInvitationBody(const CFileShareInfo& info, const std::wstring& modes,
                                 const std::vector<std::wstring>& localAddresses);
std::wstring BuildInvitationAnswerBody(const std::wstring& shareContentId,
                                       const std::wstring& modes);

// Accept and its answers. Without candidates the client element carries prefer-types
// "200001" and six empty attributes.
std::wstring BuildAcceptBody(const std::wstring& shareContentId, const std::wstring& url,
                             std::uint64_t completedSize, const CP2PTransportArgs* candidates);
std::wstring BuildCandidateAnswer(const CP2PTransportArgs& own);
std::wstring BuildFixedAnswer();
std::wstring BuildAutoAcceptBody(const std::wstring& url, const std::wstring& shareContentId,
                                 std::uint64_t completedSize);

// The peer's candidates from a client element (null: all absent). withPunch also reads the
// punch method and the punch id (the start clock), which only the accept's answer carries.
void ReadCandidates(const qzsys::xml::CXmlElement* client, CP2PTransportArgs& args, bool withPunch);

// Readers.
std::wstring Attr(const qzsys::xml::CXmlElement* e, const wchar_t* name);
const qzsys::xml::CXmlElement* Child(const qzsys::xml::CXmlElement* e, const wchar_t* name);
// Unsigned decimal; anything else (sign, junk, overflow) gives 0.
std::uint64_t ParseSize(const std::wstring& text);

struct TInvitation {
    std::wstring id, modes, sessionId, name, md5, preview;
    std::uint64_t size = 0;
    bool hasFileInfo = false;
    bool directSendImage = false;
};
TInvitation ReadInvitation(const qzsys::xml::CXmlElement& root);

struct TActionRequest {
    bool isRequest = false;     // type "share-content", method "request"
    std::wstring transmitType;  // lower-cased
    std::wstring sessionId, id, name, md5, url, fileType = L"unknown", preview;
    std::uint64_t size = 0;
};
TActionRequest ReadActionRequest(const qzsys::xml::CXmlElement& root);

// A fresh share-content id: a UUID without braces, lower case.
std::wstring NewShareContentId();

}  // namespace qzbiz::sharemsg
