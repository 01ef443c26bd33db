/*
 * Fills the window side's records from the client interface's structs, turning each wide text into
 * a QString of bounded length. A full update of a group or member ends by rebuilding what depends
 * on the copied fields, such as the pinyin, while the narrow updates change rank, identity or
 * presence alone. A group keeps its own portrait, loaded through the group reader's facade; a
 * member asks the reader for its contact's portrait on each call.
 */
#include "Classes/GroupReader/IMPGroupInfo.h"

#include <QLoggingCategory>

#include "Classes/CustomControl/IMImages.h"
#include "Classes/GroupReader/IMPGroupReader.h"
#include "Classes/Utility/ApplicationUtility.h"

Q_LOGGING_CATEGORY(lcGroupText, "talvex.pgroup")

namespace pgrouptext {

// The limit counts UTF-16 units, not visible characters, and must be at least 1 because the unit
// before the cut is read.
QString convert(const wchar_t* text, int limit) {
    QString out = ApplicationUtility::convertwcharString(text);
    if (out.size() > limit) {
        qCWarning(lcGroupText, "a group text of %lld characters cut to %d",
                  static_cast<long long>(out.size()), limit);
        // Never leave half of a surrogate pair at the end.
        int cut = limit;
        // With limit 256 and a high surrogate at index 255, the cut moves to 255 and the whole
        // pair is dropped.
        if (out.at(cut - 1).isHighSurrogate()) --cut;
        out.truncate(cut);
    }
    return out;
}

}  // namespace pgrouptext

using pgrouptext::convert;
using pgrouptext::kMaxNameLength;
using pgrouptext::kMaxTextLength;

void IMPGroupInfo::updateGroupInfoWithGroupData(const _QzPGroup* d) {
    if (!d) return;
    m_handle = d->handle;
    m_groupID = d->groupID;
    m_uri = convert(d->uri, kMaxTextLength);
    m_name = convert(d->name, kMaxNameLength);
    m_category = convert(d->category, kMaxNameLength);
    m_tags = convert(d->tags, kMaxNameLength);
    m_introduce = convert(d->introduce, kMaxTextLength);
    m_bulletin = convert(d->bulletin, kMaxTextLength);
    m_proviceCode = convert(d->provinceCode, kMaxNameLength);
    m_cityCode = convert(d->cityCode, kMaxNameLength);
    m_portraitCRC = d->portraitCRC;
    m_totalMemberCount = d->totalMemberCount;
    m_onlineMemberCount = d->onlineMemberCount;
    m_maxMemberCount = d->maxMemberCount;
    m_activity = d->activity;
    m_groupRank = d->groupRank;
    m_maxGroupRank = d->maxGroupRank;
    m_groupType = d->groupType;
    m_indentity = d->identity;
    m_approvedType = d->approvedType;
    m_inviteType = d->inviteType;
    m_enableSearched = d->enableSearched;
    m_creationTime = d->creationTime;
    // Must follow the copying above: the portrait query uses m_handle and the pinyin is built from
    // m_name.
    updateGroupPortrait();
    buildNamePinyin();
}

void IMPGroupInfo::updateGroupRankWithGroupData(const _QzPGroup* d) {
    if (!d) return;
    m_groupRank = d->groupRank;
    m_maxGroupRank = d->maxGroupRank;
}

void IMPGroupInfo::updateGroupIdentityWithGroupData(const _QzPGroup* d) {
    if (d) m_indentity = d->identity;
}

void IMPGroupInfo::updateGroupPortrait() {
    // Cleared first, so a group whose portrait is gone or can't be queried shows the default
    // instead of its old picture.
    m_portraitImage = QImage();
    IMPGroupReader* reader = IMPGroupReader::pgroupReader();
    const TPGroupFacade& f = reader->facade();
    if (!f.queryGroupPortrait) return;
    _QzPortrait* p = f.queryGroupPortrait(reader->agent(), m_handle);
    // The image is made before the record is freed, as the bytes belong to the record.
    if (p) m_portraitImage = ApplicationUtility::getImageFromBytes(p->image.bytes, p->image.count);
    if (f.freeGroupPortrait) f.freeGroupPortrait(p);
}

void IMPGroupInfo::buildNamePinyin() {
    m_namePinyin.clear();
    m_nameAbbreviationPinYin.clear();
    ApplicationUtility::buildPinYinWithName(m_name, &m_namePinyin, &m_nameAbbreviationPinYin);
}

QImage IMPGroupInfo::portraitImage() const {
    if (!m_portraitImage.isNull()) return m_portraitImage;
    // The default is not stored in m_portraitImage, so hasPortrait() still tells whether a real
    // portrait was loaded.
    return IMImages::image("avatar_default_group").toImage();
}

void IMPersonalGroupInfo::updatePersonalGroupInfoWithPersonalData(const _QzPGroupPersonalInfo* d) {
    if (!d) return;
    m_groupHandle = d->groupHandle;
    m_memberHandle = d->memberHandle;
    m_smsReceivePolicy = d->smsReceivePolicy;
    m_messageReceivePolicy = d->messageReceivePolicy;
    m_nickname = convert(d->groupNickname, kMaxNameLength);
}

void IMGroupMemberInfo::updateMemberInfoWithMemberData(const _QzPGroupMember* d) {
    if (!d) return;
    m_groupHandle = d->groupHandle;
    m_memberHandle = d->memberHandle;
    m_buddyHandle = d->buddyHandle;
    m_internalID = convert(d->internalID, kMaxNameLength);
    m_sID = convert(d->sID, kMaxNameLength);
    m_uri = convert(d->uri, kMaxTextLength);
    m_nickname = convert(d->nickname, kMaxNameLength);
    m_memberName = convert(d->memberName, kMaxNameLength);
    m_localName = convert(d->localName, kMaxNameLength);
    m_isVIP = d->isVIP;
    m_isOnline = d->isOnline;
    m_identity = d->identity;
    // Comes after the three names are copied, because displayName() chooses among them.
    buildDisplayNamePinyin();
}

void IMGroupMemberInfo::updateMemberIdentityWithMemberData(const _QzPGroupMember* d) {
    if (d) m_identity = d->identity;
}

void IMGroupMemberInfo::updateMemberPresenceWithMemberData(const _QzPGroupMember* d) {
    if (d) m_isOnline = d->isOnline;
}

// Chooses again on each call and stores the choice, which is why it isn't const. With an empty
// nickname, local name "Ann" and member name "ann77" it gives "Ann". The reference points to
// m_displayName, so a later call can change the text behind it.
const QString& IMGroupMemberInfo::displayName() {
    for (const QString* name : {&m_nickname, &m_localName, &m_memberName}) {
        if (!name->isEmpty()) {
            m_displayName = *name;
            return m_displayName;
        }
    }
    // Reached when all three names are empty: an earlier name is kept, and a null string becomes
    // an empty one.
    if (m_displayName.isNull()) m_displayName = QStringLiteral("");
    return m_displayName;
}

void IMGroupMemberInfo::buildDisplayNamePinyin() {
    m_displayNamePinyin.clear();
    // Members keep no abbreviation, unlike groups, hence the null pointer.
    ApplicationUtility::buildPinYinWithName(displayName(), &m_displayNamePinyin, nullptr);
}

QPixmap IMGroupMemberInfo::levelImage() const {
    if (m_identity == 2) return IMImages::image("icon_group_admin1");
    if (m_identity == 1) return IMImages::image("icon_group_admin3");
    return QPixmap();
}

QImage IMGroupMemberInfo::portraitImage() const {
    // Looked up by contact handle each time, so a changed portrait shows without refilling the
    // member.
    return IMPGroupReader::pgroupReader()->getGroupMemberPortraitImageWithBuddyHandle(
        m_buddyHandle);
}

void IMGroupTopic::updateRecommendTopicWithTopicData(const _QzTopic* d) {
    if (!d) return;
    m_title = convert(d->title, kMaxTextLength);
    m_url = convert(d->url, kMaxTextLength);
    m_topicID = convert(d->topicID, kMaxNameLength);
    m_topicType = d->topicType;
    m_recommendType = d->recommendType;
    m_createDate = d->createDate;
}

void IMGroupCategory::updateCategoryWithCategoryData(const _QzPGroupCategory* d) {
    if (!d) return;
    m_categoryID = convert(d->categoryID, kMaxNameLength);
    m_name = convert(d->name, kMaxNameLength);
    // A null children pointer forces the count to 0 whatever childCount says, so the loop never
    // reads through null and the count matches the array.
    m_childCategoryCount = d->children ? d->childCount : 0;
    // Without this a refill would append: two children would become four entries beside a count of
    // 2.
    m_childCategoryArray.clear();
    m_childCategoryArray.reserve(m_childCategoryCount);
    for (uint32_t i = 0; i < m_childCategoryCount; ++i) {
        auto child = std::make_shared<IMGroupCategory>();
        // Recurses through the whole subtree and copies it, so the finished tree holds no pointer
        // into the record.
        child->updateCategoryWithCategoryData(&d->children[i]);
        m_childCategoryArray.push_back(std::move(child));
    }
}
