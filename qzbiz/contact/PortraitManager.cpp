/*
 * Serves portraits by checksum and uploads new ones. A get compares the participant's current
 * checksum with the copy in m_memory, then with the one on disk, and starts a download when
 * neither matches. The answer is checked against the checksum again, handed to the background
 * writer and signalled; m_memory is filled only when a later get reads the disk. An upload takes
 * the new checksum from the response text, stores the picture under it and signals it for the
 * signed-in user alone. The maps have no lock, so calls and web callbacks must share one thread.
 */
#include "qzbiz/contact/PortraitManager.h"

#include <map>

#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/core/Contact.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/core/Session.h"
#include "qzbiz/core/WebRequestFactoryWrapper.h"
#include "qzbiz/login/SsiManager.h"
#include "qzbiz/login/User.h"
#include "qzbiz/login/UserManager.h"
#include "qzbiz/pgroup/PersonalGroup.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/QzFile.h"
#include "qzsys/TxtUtil.h"

namespace qzbiz {

namespace web = qzprotocol;
namespace txt = qzsys::txtutil;
using qzsys::ClientLogger;

namespace {

// The whole text as a decimal int (blanks around allowed); false otherwise.
bool ParseChecksum(const std::wstring& body, int& value) {
    std::wstring text = body;
    // Only the ends are trimmed: " 77\r\n" gives 77, while "7 7", "+7" or an error page fails the
    // digit test below.
    txt::wcs_trim(text, L" \t\r\n");
    if (text.empty()) return false;
    size_t i = text[0] == L'-' ? 1 : 0;
    if (i == text.size()) return false;
    long long number = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9') return false;
        number = number * 10 + (text[i] - L'0');
        // Tested after each digit, so number cannot overflow however long the text is. 2147483648
        // still passes here, because with a minus sign it is the lowest int.
        if (number > 0x80000000LL) return false;
    }
    if (text[0] == L'-') number = -number;
    // Refuses 2147483648 without a sign; "-2147483648" has already been negated and is accepted.
    if (number > 0x7FFFFFFFLL) return false;
    value = static_cast<int>(number);
    return true;
}

}  // namespace

// Holds the maps and the logic; the public methods forward here through GetImpl(), and the signals
// are raised on m_facade.
class CPortraitManagerImpl : public biz_manager_impl_base<CPortraitManager> {
public:
    using biz_manager_impl_base::biz_manager_impl_base;
    using ParticipantPtr = std::shared_ptr<CParticipant>;

    const CHttpApplicationsConfiguration& Apps() {
        return m_session->GetConfigurationManager()
            .GetConfiguration()
            .GetNavConfiguration()
            .GetHttpApplicationsConfiguration();
    }
    // Names the user whose portrait store is read and written. The current user must be set, since
    // the pointer is used without a test.
    const std::wstring& OwnerId() { return m_session->GetUserManager().GetCurrentUser()->GetId(); }

    // Returns 0 when the object is not of the class its type calls for. GetPortrait takes 0 as "no
    // portrait" and neither looks one up nor downloads it.
    static int GetPortraitCrc(const CParticipant& participant) {
        if (participant.GetType() == PARTICIPANT_PERSONAL_GROUP) {
            const auto* group = dynamic_cast<const CPersonalGroup*>(&participant);
            return group ? group->PortraitCrc() : 0;
        }
        const auto* person = dynamic_cast<const CPerson*>(&participant);
        return person ? person->GetPortraitCrc() : 0;
    }

    // On false, entry is left as the caller passed it, and a download may or may not have been
    // started.
    bool GetPortrait(const ParticipantPtr& participant, PortraitEntryPtr& entry) {
        if (!participant) return false;
        const int checksum = GetPortraitCrc(*participant);
        if (checksum == 0) return false;
        const std::wstring& id = participant->GetId();
        // The id names the file on disk, so it is tested before the lookups and before a download
        // whose result would be saved under it.
        if (!qzsys::file::is_plain_name(id)) return false;
        auto cached = m_memory.find(id);
        // An entry with another checksum counts as a miss and stays in the map until a matching
        // disk copy replaces it or it is removed.
        if (cached != m_memory.end() && cached->second->m_checksum == checksum) {
            entry = cached->second;
            return true;
        }
        auto loaded = std::make_shared<PortraitEntry>();
        std::int32_t stored = 0;
        // With a current checksum of 77 and a file saved under 76, the load succeeds but the
        // comparison fails, so the picture is downloaded again.
        if (persistence::load_user_portrait(OwnerId(), id, stored, loaded->m_image) &&
            stored == checksum) {
            loaded->m_checksum = stored;
            m_memory[id] = loaded;
            entry = std::move(loaded);
            return true;
        }
        AsyncDownloadPortrait(participant, checksum);
        return false;
    }

    // Starts at most one download per id. The callback captures its own copy of the pointer,
    // because the reference may name a temporary made from a contact or group pointer.
    void AsyncDownloadPortrait(const ParticipantPtr& participant, int checksum) {
        const std::wstring id = participant->GetId();
        // A second request is dropped even when it carries a newer checksum; the callback notices
        // the change when the running download ends.
        if (m_pending.count(id)) return;
        std::wstring address;
        int size = kPersonPortraitSize;
        if (participant->GetType() == PARTICIPANT_PERSONAL_GROUP) {
            const auto* group = dynamic_cast<const CPersonalGroup*>(participant.get());
            if (group) address = group->GetGroupPortraitHds();
            size = kGroupPortraitSize;
        } else {
            address = Apps().GetGetPortrait();
        }
        // Also reached when a participant of the group type is not a CPersonalGroup, since address
        // then stays empty.
        if (address.empty()) return;
        const std::wstring url = address + L"?Uri=" +
                                 txt::url_encode(participant->GetUri()->GetRaw()) + L"&Size=" +
                                 std::to_wstring(size) + L"&c=" +
                                 txt::url_encode(m_session->GetSsiManager().GetTalvexCredential());
        // The callback captures a raw this and may outlive the manager. The weak pointer expires
        // together with m_alive, so a late answer is dropped before this is used.
        std::weak_ptr<int> alive = m_alive;
        auto request = m_session->GetWebRequestFactory().CreateWebRequest(
            [this, alive, participant, checksum](const web::THttpResponseResult& result) {
                if (!alive.expired()) AsyncDownloadPortraitCallback(participant, checksum, result);
            },
            web::WEB_RESPONSE_BYTES);
        if (!request) {
            ClientLogger::BizError(L"Portrait", L"no web request for a download");
            return;
        }
        // Entered before Request(), so that a callback running inside that call finds the entry to
        // erase. Entered afterwards, it would stay and block later downloads for this id.
        m_pending[id] = participant;
        if (!request->Request(url, qzsys::comm::REQUEST_METHOD_GET)) m_pending.erase(id);
    }

    void AsyncDownloadPortraitCallback(const ParticipantPtr& participant, int requested,
                                       const web::THttpResponseResult& result) {
        // A progress report is not the end of the download, so the pending entry must stay.
        if (result.m_result == web::kWebResultProgress) return;
        const std::wstring id = participant->GetId();
        // Erased before every return below: a failed download can then be tried again by the next
        // get, and the repeat request further down is not refused as already pending.
        m_pending.erase(id);
        if (result.m_result != web::kWebResultSuccess) return;
        // An empty body is no image: storing it would stand for this checksum
        // for good.
        if (result.m_bytes.empty()) {
            ClientLogger::BizError(L"Portrait", L"empty portrait download", id);
            return;
        }
        // If 5 was requested and the participant now has 7, the bytes belong to 5 and are dropped,
        // and 7 is requested. If the checksum is now 0, nothing more is requested.
        const int current = GetPortraitCrc(*participant);
        if (current != requested) {
            // The image of an older checksum: ask for the current one instead.
            if (current != 0) AsyncDownloadPortrait(participant, current);
            return;
        }
        ParseDownloadPortraitResponse(participant, current, result.m_bytes);
        RemoveParticipantImage(id);
    }

    void ParseDownloadPortraitResponse(const ParticipantPtr& participant, int checksum,
                                       const std::string& bytes) {
        // The picture is shown from memory at once; its file is written on the store's writer
        // thread, so that a busy disk does not hold up the windows.
        persistence::save_user_portrait_in_background(OwnerId(), participant->GetId(), checksum,
                                                      bytes);
        auto entry = std::make_shared<PortraitEntry>();
        entry->m_checksum = checksum;
        entry->m_image = bytes;
        Announce(participant, entry);
    }

    // Each signal carries its own participant class, hence the casts. All slots share one
    // PortraitEntry, so a slot that changed it would change it for the others.
    void Announce(const ParticipantPtr& participant, const PortraitEntryPtr& entry) {
        switch (participant->GetType()) {
            case PARTICIPANT_USER:
                m_facade->m_myPortraitSignal(CurrentUserPortraitChangedEventArgs{entry});
                break;
            case PARTICIPANT_CONTACT:
                if (auto contact = std::dynamic_pointer_cast<CContact>(participant))
                    m_facade->m_contactPortraitSignal(
                        ContactPortraitChangedEventArgs{contact, entry});
                break;
            case PARTICIPANT_PERSONAL_GROUP:
                if (auto group = std::dynamic_pointer_cast<CPersonalGroup>(participant))
                    m_facade->m_groupPortraitSignal(GroupPortraitChangedEventArgs{group, entry});
                break;
            default:
                break;
        }
    }

    void RemoveParticipantImage(const std::wstring& id) { m_memory.erase(id); }

    // Handles the signed-in user and personal groups; any other type returns false. On a false
    // return from here the request was not started.
    bool AsyncUploadPortrait(const std::string& image, const ParticipantPtr& participant,
                             AsyncCallback callback) {
        if (!participant) return false;
        std::wstring address;
        int operation = 0;
        if (participant->GetType() == PARTICIPANT_USER) {
            address = Apps().GetSetPortrait();
            operation = kOperationUploadMyPortrait;
        } else if (participant->GetType() == PARTICIPANT_PERSONAL_GROUP) {
            const auto* group = dynamic_cast<const CPersonalGroup*>(participant.get());
            if (group == nullptr || group->SetGroupPortraitHds().empty()) return false;
            address = group->SetGroupPortraitHds() + L"?group-uri=" +
                      txt::url_encode(participant->GetUri()->GetRaw());
            operation = kOperationUploadGroupPortrait;
        } else {
            return false;
        }
        if (address.empty()) return false;
        std::weak_ptr<int> alive = m_alive;
        // The image is copied into the callback because the service returns only a checksum, and
        // the picture is stored locally once that arrives.
        auto request = m_session->GetWebRequestFactory().CreateWebRequest(
            [this, alive, participant, image, operation,
             callback = std::move(callback)](const web::THttpResponseResult& result) {
                if (alive.expired() || result.m_result == web::kWebResultProgress) return;
                AsyncUploadPortraitCallback(participant, image, operation, result, callback);
            },
            web::WEB_RESPONSE_TEXT);
        // Body and cookie must both be set before the request starts; if either fails, nothing is
        // sent.
        if (!request || !request->SetPostBinaryBody(image, L"image/jpeg") ||
            !request->AddRequestHeader(
                L"Cookie", L"ssic=" + m_session->GetSsiManager().GetTalvexCredential())) {
            return false;
        }
        return request->Request(address, qzsys::comm::REQUEST_METHOD_POST);
    }

    void AsyncUploadPortraitCallback(const ParticipantPtr& participant, const std::string& image,
                                     int operation, const web::THttpResponseResult& result,
                                     const AsyncCallback& callback) {
        CAsyncResult outcome;
        if (result.m_result == web::kWebResultSuccess) {
            int checksum = 0;
            if (ParseChecksum(result.m_text, checksum)) {
                outcome.SetOk();
                // Runs before the caller's callback, so the callback already sees the new checksum
                // on the signed-in user.
                ParseUploadPortraitResponse(checksum, participant, image);
            } else {
                // An error page in place of the new checksum is no success.
                outcome.SetStatusCode(operation, ASYNC_KIND_HTTP, 1);
            }
        } else if (result.m_result == web::kWebResultTimedOut ||
                   result.m_result == web::kWebResultFailed) {
            // Detail 2 stands for a timeout or a failed transfer, a bad status passes on its HTTP
            // code, and other results give 1.
            outcome.SetStatusCode(operation, ASYNC_KIND_HTTP, 2);
        } else if (result.m_result == web::kWebResultBadStatus) {
            outcome.SetStatusCode(operation, ASYNC_KIND_HTTP, result.m_statusCode);
        } else {
            outcome.SetStatusCode(operation, ASYNC_KIND_HTTP, 1);
        }
        if (callback) callback(outcome);
    }

    void ParseUploadPortraitResponse(int checksum, const ParticipantPtr& participant,
                                     const std::string& image) {
        // The old picture is dropped first, so that a later get does not keep it in memory beside
        // the new one.
        RemoveParticipantImage(participant->GetId());
        const bool own = participant->GetType() == PARTICIPANT_USER;
        if (own) {
            // Set before the signal below, so that a slot calling GetMyPortrait is compared with
            // the new checksum and not the old one.
            if (auto* person = dynamic_cast<CPerson*>(participant.get()))
                person->SetPortraitCrc(checksum);
        }
        persistence::save_user_portrait(OwnerId(), participant->GetId(), checksum, image);
        // For a group only the file is written: its own PortraitCrc() is not changed here and no
        // signal is raised.
        if (own) {
            auto entry = std::make_shared<PortraitEntry>();
            entry->m_checksum = checksum;
            entry->m_image = image;
            m_facade->m_myPortraitSignal(CurrentUserPortraitChangedEventArgs{entry});
        }
    }

    // Keyed by participant id and filled only from disk copies whose checksum matched.
    std::map<std::wstring, PortraitEntryPtr> m_memory;
    // Downloads under way by participant id; an entry left behind would block that id.
    std::map<std::wstring, ParticipantPtr> m_pending;
    // Its value is unused; only its lifetime matters, as the web callbacks watch it.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

CPortraitManager::CPortraitManager(int agentId, CSession* session)
    : biz_manager_base(agentId, session, this) {}

// Defined here, where CPortraitManagerImpl is a complete type; the header only declares it.
CPortraitManager::~CPortraitManager() = default;

bool CPortraitManager::GetMyPortrait(PortraitEntryPtr& entry) {
    return GetImpl()->GetPortrait(m_session->GetUserManager().GetCurrentUser(), entry);
}

bool CPortraitManager::GetContactPortrait(const std::shared_ptr<CContact>& contact,
                                          PortraitEntryPtr& entry) {
    return GetImpl()->GetPortrait(contact, entry);
}

bool CPortraitManager::GetGroupPortrait(const std::shared_ptr<CPersonalGroup>& group,
                                        PortraitEntryPtr& entry) {
    return GetImpl()->GetPortrait(group, entry);
}

bool CPortraitManager::AsyncUploadMyPortrait(const std::string& image, AsyncCallback callback) {
    return GetImpl()->AsyncUploadPortrait(image, m_session->GetUserManager().GetCurrentUser(),
                                          std::move(callback));
}

bool CPortraitManager::AsyncUploadGroupPortrait(const std::string& image,
                                                const std::shared_ptr<CPersonalGroup>& group,
                                                AsyncCallback callback) {
    return GetImpl()->AsyncUploadPortrait(image, group, std::move(callback));
}

// Uploads are not counted, as they never enter m_pending.
size_t CPortraitManager::GetPendingCount() const { return GetImpl()->m_pending.size(); }

}  // namespace qzbiz
