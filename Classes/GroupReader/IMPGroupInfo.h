// The window side's own copies of what the client interface reports about personal groups:
// one group (IMPGroupInfo), the user's settings in a group (IMPersonalGroupInfo), one member
// (IMGroupMemberInfo), a topic, a node of the category tree, and what a node of the group
// model's tree stands for (IMGroupNodeObject). Each record converts the facade record's wide
// texts once when it is filled, so no window ever reads core memory; a null record leaves the
// object as it was. Texts from the service are kept as plain text (never markup) and cut to
// a length the windows can show (kMaxNameLength, kMaxTextLength). Main thread only.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "qzlib/QzPGroup.h"

namespace pgrouptext {
// Names (group, member, nickname, service id) and long texts (bulletin, introduction) longer
// than these are cut; the service's own limits are far below them.
constexpr int kMaxNameLength = 256;
constexpr int kMaxTextLength = 4096;
// The wide text as a string cut to `limit` characters (none for a null or empty text).
QString convert(const wchar_t* text, int limit);
}  // namespace pgrouptext

class IMPGroupInfo {
public:
    // Copies the whole record (not hasSubscribed), then loads the portrait and the pinyin.
    void updateGroupInfoWithGroupData(const _QzPGroup* data);
    void updateGroupRankWithGroupData(const _QzPGroup* data);
    void updateGroupIdentityWithGroupData(const _QzPGroup* data);
    // Asks the group model's facade for the current agent's portrait of this group.
    void updateGroupPortrait();
    void buildNamePinyin();
    // The portrait, or "avatar_default_group" when none was loaded.
    QImage portraitImage() const;
    bool hasPortrait() const { return !m_portraitImage.isNull(); }
    void setPortraitImage(const QImage& image) { m_portraitImage = image; }

    int handle() const { return m_handle; }
    uint32_t groupID() const { return m_groupID; }
    const QString& uri() const { return m_uri; }
    const QString& name() const { return m_name; }
    const QString& namePinyin() const { return m_namePinyin; }
    const QString& nameAbbreviationPinYin() const { return m_nameAbbreviationPinYin; }
    const QString& category() const { return m_category; }
    const QString& tags() const { return m_tags; }
    const QString& introduce() const { return m_introduce; }
    const QString& bulletin() const { return m_bulletin; }
    uint32_t portraitCRC() const { return m_portraitCRC; }
    uint32_t totalMemberCount() const { return m_totalMemberCount; }
    uint32_t onlineMemberCount() const { return m_onlineMemberCount; }
    uint32_t maxMemberCount() const { return m_maxMemberCount; }
    uint32_t activity() const { return m_activity; }
    uint32_t groupRank() const { return m_groupRank; }
    uint32_t maxGroupRank() const { return m_maxGroupRank; }
    char groupType() const { return m_groupType; }
    // The user's identity: 1 owner, 2 manager, 3 member, 4 and 5 not a member.
    char indentity() const { return m_indentity; }
    char approvedType() const { return m_approvedType; }
    char inviteType() const { return m_inviteType; }
    bool enableSearched() const { return m_enableSearched; }
    const _QzDateTime& creationTime() const { return m_creationTime; }
    bool hasSubscribed() const { return m_hasSubscribed; }
    void setHasSubscribed(bool subscribed) { m_hasSubscribed = subscribed; }
    // A group whose member the user is (identity other than 4 and 5).
    bool isVisible() const { return m_indentity != 4 && m_indentity != 5; }

private:
    int m_handle = 0;
    uint32_t m_groupID = 0;
    QString m_uri, m_name, m_namePinyin, m_nameAbbreviationPinYin;
    QString m_category, m_tags, m_introduce, m_bulletin, m_proviceCode, m_cityCode;
    uint32_t m_portraitCRC = 0, m_totalMemberCount = 0, m_onlineMemberCount = 0;
    uint32_t m_maxMemberCount = 0, m_activity = 0, m_groupRank = 0, m_maxGroupRank = 0;
    char m_groupType = 0, m_indentity = 0, m_approvedType = 0, m_inviteType = 0;
    bool m_enableSearched = false;
    _QzDateTime m_creationTime{};
    QImage m_portraitImage;
    bool m_hasSubscribed = false;
};

class IMPersonalGroupInfo {
public:
    void updatePersonalGroupInfoWithPersonalData(const _QzPGroupPersonalInfo* data);
    int groupHandle() const { return m_groupHandle; }
    int memberHandle() const { return m_memberHandle; }
    const QString& nickname() const { return m_nickname; }
    uint32_t smsReceivePolicy() const { return m_smsReceivePolicy; }
    uint32_t messageReceivePolicy() const { return m_messageReceivePolicy; }

private:
    int m_groupHandle = 0, m_memberHandle = 0;
    QString m_nickname;
    uint32_t m_smsReceivePolicy = 0, m_messageReceivePolicy = 0;
};

class IMGroupMemberInfo {
public:
    void updateMemberInfoWithMemberData(const _QzPGroupMember* data);
    void updateMemberIdentityWithMemberData(const _QzPGroupMember* data);
    void updateMemberPresenceWithMemberData(const _QzPGroupMember* data);

    // The group nickname, else the local name, else the service nickname; when all three are
    // absent the name shown before (empty at first).
    const QString& displayName();
    void buildDisplayNamePinyin();
    // "icon_group_admin1" for a manager, "icon_group_admin3" for the owner, null otherwise.
    QPixmap levelImage() const;
    // The shared portrait of the member's contact from the group model; null when none.
    QImage portraitImage() const;

    bool isGroupOwner() const { return m_identity == 1; }
    bool isGroupAdministrator() const { return m_identity == 2; }
    int groupHandle() const { return m_groupHandle; }
    int memberHandle() const { return m_memberHandle; }
    int buddyHandle() const { return m_buddyHandle; }
    const QString& internalID() const { return m_internalID; }
    const QString& sID() const { return m_sID; }
    const QString& uri() const { return m_uri; }
    const QString& nickname() const { return m_nickname; }
    const QString& memberName() const { return m_memberName; }
    const QString& localName() const { return m_localName; }
    const QString& displayNamePinyin() const { return m_displayNamePinyin; }
    bool isVIP() const { return m_isVIP; }
    bool isOnline() const { return m_isOnline; }
    char identity() const { return m_identity; }

private:
    int m_groupHandle = 0, m_memberHandle = 0, m_buddyHandle = 0;
    QString m_internalID, m_sID, m_uri, m_nickname, m_memberName, m_localName;
    QString m_displayName, m_displayNamePinyin;
    bool m_isVIP = false, m_isOnline = false;
    char m_identity = 0;
};

class IMGroupTopic {
public:
    void updateRecommendTopicWithTopicData(const _QzTopic* data);
    const QString& title() const { return m_title; }
    const QString& url() const { return m_url; }
    const QString& topicID() const { return m_topicID; }
    char topicType() const { return m_topicType; }
    char recommendType() const { return m_recommendType; }
    const _QzDateTime& createDate() const { return m_createDate; }

private:
    QString m_title, m_url, m_topicID;
    char m_topicType = 0, m_recommendType = 0;
    _QzDateTime m_createDate{};
};

class IMGroupCategory {
public:
    void updateCategoryWithCategoryData(const _QzPGroupCategory* data);
    const QString& categoryID() const { return m_categoryID; }
    const QString& name() const { return m_name; }
    uint32_t childCategoryCount() const { return m_childCategoryCount; }
    const std::vector<std::shared_ptr<IMGroupCategory>>& childCategoryArray() const {
        return m_childCategoryArray;
    }

private:
    QString m_categoryID, m_name;
    uint32_t m_childCategoryCount = 0;
    std::vector<std::shared_ptr<IMGroupCategory>> m_childCategoryArray;
};

// What a node of the group tree stands for: a group handle in a group node, a member handle
// in a member node.
class IMGroupNodeObject {
public:
    IMGroupNodeObject() = default;
    explicit IMGroupNodeObject(int handle) : m_handle(handle) {}
    int handle() const { return m_handle; }
    void setHandle(int handle) { m_handle = handle; }

private:
    int m_handle = 0;
};
