/*
 * Loads and replaces the portrait held for a contact and tells the windows about the change. A
 * direct load asks the portrait controller, while later changes enter through
 * groupMemberPortraitChanged, which looks up the holder in the group reader, updates it and then
 * posts one notification. Both ways share ImageOf, so they fall back to the same default avatar.
 */
#include "Classes/GroupReader/IMGroupMemberPortrait.h"

#include <QVariantList>
#include <algorithm>

#include "Classes/CustomControl/IMImages.h"
#include "Classes/GroupReader/IMPGroupReader.h"
#include "Classes/Model/CPortraitController.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/IMNotificationCenter.h"

namespace {

// One decoded default avatar shared by every member without a portrait of their own: a large
// group has mostly those, and decoding it once per member costs more than the rest of the
// member's record.
const QImage& DefaultAvatar() {
    // Decoded on the first call and kept until the program ends; copies of a QImage share its
    // pixels, so the holders add no pixel data of their own.
    static const QImage image = IMImages::image("avatar_default").toImage();
    return image;
}

QImage ImageOf(const Portrait_Info& info) {
    // Checksum 0: the controller's default avatar, not the contact's own picture.
    if (info.checksum == 0) return DefaultAvatar();
    QImage image = ApplicationUtility::getImageFromBytes(info.bytes.constData(),
                                                         static_cast<uint32_t>(info.bytes.size()));
    // Bytes that don't decode give the default avatar instead of a null image.
    return image.isNull() ? DefaultAvatar() : image;
}

}  // namespace

void IMGroupMemberPortrait::addMemberHandle(int memberHandle) {
    // A handle held twice would put its group twice into the notification's list.
    if (std::find(m_memberHandleArray.begin(), m_memberHandleArray.end(), memberHandle) ==
        m_memberHandleArray.end())
        m_memberHandleArray.push_back(memberHandle);
}

void IMGroupMemberPortrait::updatePortraitImage() {
    Portrait_Info info;
    const bool filled =
        CPortraitController::GetInstance()->StartLoadContactPortrait(m_buddyHandle, info);
    m_portraitImage = filled ? ImageOf(info) : DefaultAvatar();
}

void IMGroupMemberPortrait::updatePortratiImageWithPortraitInfo(const Portrait_Info* info) {
    // For null the earlier image stays, yet groupMemberPortraitChanged still posts its
    // notification.
    if (info) m_portraitImage = ImageOf(*info);
}

void groupMemberPortraitChanged(int buddyHandle, const Portrait_Info* info) {
    IMPGroupReader* reader = IMPGroupReader::pgroupReader();
    IMGroupMemberPortrait* portrait = reader->getGroupMemberPortraitWithBuddyHandle(buddyHandle);
    if (!portrait) return;
    portrait->updatePortratiImageWithPortraitInfo(info);
    QVariantList groups;
    // Handles without a loaded member are skipped: with 11 and 12 held and only 12 loaded, in
    // group 5, the list is {5}.
    for (int member : portrait->memberHandleArray())
        if (const IMGroupMemberInfo* m = reader->getGroupMemberInfoWithMemberHandle(member))
            groups.push_back(m->groupHandle());
    if (!groups.isEmpty())
        IMNotificationCenter::defaultCenter().postNotification(pgroupnote::kMemberInfoUpdate,
                                                               groups);
    else
        IMNotificationCenter::defaultCenter().postNotification(pgroupnote::kStrangeMemberPortrait,
                                                               buddyHandle);
}
