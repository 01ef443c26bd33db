// Portraits of the signed-in user, of contacts and of personal groups: served
// from memory, then from the disk cache, downloaded only when neither holds
// the image of the participant's current checksum; and uploads.
//
// Contract:
// - A manager of the session (BizManagerBase.h): main thread only. Gets never
//   block on the network: they answer from memory or disk, or start a
//   download (one per participant id at a time) and return false; the
//   image then arrives through one of the three signals.
// - A download is bound to the checksum it was asked for: one that lands
//   after the checksum changed is not stored, and the new checksum is asked
//   for instead. An empty download is neither stored nor announced.
// - A portrait file is named by the participant id only when the id is one
//   plain name (no separator, no ".."); with any other id nothing is
//   requested, read or written.
// - An upload returns true when its request started; its callback then runs
//   exactly once (dropped only when the session was uninitialised first).
//   An answer that is not a number fails with detail 1.
// - Download addresses carry the service credential: they are never logged.
#pragma once

#include <boost/signals2/signal.hpp>
#include <functional>
#include <memory>
#include <string>

#include "qzbiz/core/AsyncResult.h"
#include "qzbiz/core/BizManagerBase.h"

namespace qzbiz {

class CContact;
class CParticipant;
class CPersonalGroup;
class CPortraitManagerImpl;

// Operation numbers of the uploads.
inline constexpr int kOperationUploadMyPortrait = 2006;
inline constexpr int kOperationUploadGroupPortrait = 5029;
// The sizes the service is asked for.
inline constexpr int kPersonPortraitSize = 120;
inline constexpr int kGroupPortraitSize = 96;

struct PortraitEntry {
    int m_checksum = 0;
    std::string m_image;  // as received (the service sends JPEG)
};
using PortraitEntryPtr = std::shared_ptr<PortraitEntry>;

struct CurrentUserPortraitChangedEventArgs {
    PortraitEntryPtr m_entry;
};
struct ContactPortraitChangedEventArgs {
    std::shared_ptr<CContact> m_contact;
    PortraitEntryPtr m_entry;
};
struct GroupPortraitChangedEventArgs {
    std::shared_ptr<CPersonalGroup> m_group;
    PortraitEntryPtr m_entry;
};

class CPortraitManager : public biz_manager_base<CPortraitManager, CPortraitManagerImpl> {
public:
    using MyPortraitSignal =
        boost::signals2::signal<void(const CurrentUserPortraitChangedEventArgs&)>;
    using ContactPortraitSignal =
        boost::signals2::signal<void(const ContactPortraitChangedEventArgs&)>;
    using GroupPortraitSignal = boost::signals2::signal<void(const GroupPortraitChangedEventArgs&)>;

    CPortraitManager(int agentId, CSession* session);
    ~CPortraitManager() override;

    // True when `entry` holds the image of the current checksum.
    bool GetMyPortrait(PortraitEntryPtr& entry);
    bool GetContactPortrait(const std::shared_ptr<CContact>& contact, PortraitEntryPtr& entry);
    bool GetGroupPortrait(const std::shared_ptr<CPersonalGroup>& group, PortraitEntryPtr& entry);
    bool AsyncUploadMyPortrait(const std::string& image, AsyncCallback callback);
    bool AsyncUploadGroupPortrait(const std::string& image,
                                  const std::shared_ptr<CPersonalGroup>& group,
                                  AsyncCallback callback);

    // Downloads running now.
    size_t GetPendingCount() const;

    MyPortraitSignal m_myPortraitSignal;
    ContactPortraitSignal m_contactPortraitSignal;
    GroupPortraitSignal m_groupPortraitSignal;
};

}  // namespace qzbiz
