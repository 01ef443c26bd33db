// The group model's holder of one contact's portrait for group use: one per contact handle,
// shared by every member entry of that contact. It loads the image through the portrait
// controller; the group reader's one subscription over the contacts of all holders reports
// their later portraits (groupMemberPortraitChanged), so a change is never reported twice and
// a group of 20,000 costs one subscription, not 20,000. Main thread only.
#pragma once

#include <QImage>
#include <cstdint>
#include <vector>

struct Portrait_Info;

class IMGroupMemberPortrait {
public:
    explicit IMGroupMemberPortrait(int buddyHandle) : m_buddyHandle(buddyHandle) {}
    IMGroupMemberPortrait(const IMGroupMemberPortrait&) = delete;
    IMGroupMemberPortrait& operator=(const IMGroupMemberPortrait&) = delete;

    // Appends the member unless it is held already.
    void addMemberHandle(int memberHandle);
    // Loads the image now (the default avatar when the contact has none).
    void updatePortraitImage();
    // Nothing for null; else the image made from the bytes, or "avatar_default".
    void updatePortratiImageWithPortraitInfo(const Portrait_Info* info);

    int buddyHandle() const { return m_buddyHandle; }
    const QImage& portraitImage() const { return m_portraitImage; }
    const std::vector<int>& memberHandleArray() const { return m_memberHandleArray; }
    void setMemberHandleArray(std::vector<int> handles) {
        m_memberHandleArray = std::move(handles);
    }

private:
    int m_buddyHandle = 0;
    QImage m_portraitImage;
    std::vector<int> m_memberHandleArray;
};

// The portrait controller's callback: updates the holder of the contact and posts "group
// member info update notification" with the groups of its loaded members, or " group strange
// member portrait update notification" with the contact handle when none is loaded.
void groupMemberPortraitChanged(int buddyHandle, const Portrait_Info* info);
