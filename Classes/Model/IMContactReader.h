// The window side's model of the buddy list: one IMGroupInfo per group (the server's plus
// "未分组" 0 first, "陌生人" -1 and "黑名单" -2 last), one IMBuddyInfo per contact, and a tree
// of nodes (root → group nodes → buddy nodes, a buddy shown once per group it is in) that the
// views read. Core events (from the core adapter) change the tree and are announced on the
// notification centre; everything is read through an IContactSource.
//
// Contract: main thread only, except the portrait worker, which only walks its snapshot of
// handles and hands each portrait load to the main thread, waiting for it; stopLoadBuddyImage
// ends it before its next buddy and waits for it, without deadlock, because the worker never
// waits for the main thread once it is told to stop. Single instance through getContactReader.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Classes/Model/IMBuddyInfo.h"
#include "Classes/Model/IMContactSource.h"

class QObject;

struct IMNodeObject {
    bool isParent = false;
    int nodeID = 0;
    int searchResultType = 0;
};

struct IMTreeNode {
    IMNodeObject object;
    IMTreeNode* parent = nullptr;
    std::vector<std::shared_ptr<IMTreeNode>> children;
    QString representedText;  // the root's text
};
using IMTreeNodePtr = std::shared_ptr<IMTreeNode>;

class IMContactReader;

class IMGroupInfo {
public:
    void setGroupInfoWithID(int id, const QString& name);
    void buildGroupNamePinyin();
    void addBuddyIDToGroup(int buddyID, const IMContactReader& reader);
    void removeBuddyID(int buddyID);
    bool isHaveBuddyID(int buddyID) const;
    int getOnlineCount() const { return static_cast<int>(onlineContactIDArray.size()); }
    int getOfflineCount() const { return static_cast<int>(offlineContactIDArray.size()); }
    int getTotalCount() const { return getOnlineCount() + getOfflineCount(); }
    int getGroupID() const { return groupID; }

    int groupID = 0;
    QString groupName, groupNamePinyin, groupNameAbbreviationPinYin;
    std::vector<int> onlineContactIDArray, offlineContactIDArray;
};

class IMContactReader {
public:
    static IMContactReader* getContactReader();
    IMContactReader(const IMContactReader&) = delete;
    IMContactReader& operator=(const IMContactReader&) = delete;

    void setContactSource(IContactSource* source) { m_source = source; }
    IContactSource* contactSource() const { return m_source; }

    void initializeContactReader();
    void updateContactData();
    void getContactData();
    void clearContactData();
    void setShouldSort(bool sort) { m_shouldSort = sort; }
    bool shouldSort() const { return m_shouldSort; }
    void sortContactReaderData();

    // Queries.
    IMBuddyInfo* getBuddyInfoWithBuddyID(int id) const;
    IMGroupInfo* getGroupInfoWithGroupID(int id) const;
    IMTreeNodePtr getGroupNodeWithGroupID(int id) const;
    const IMNodeObject* getGroupNodeObjectWithGroupID(int id) const;
    std::vector<IMTreeNodePtr> getBuddyBelongToGroupsTreeNode(int id) const;
    IMTreeNodePtr getBuddyNodeFromGroup(int group, int buddy) const;
    int getContactCountWithGroupID(int id) const;
    const IMNodeObject* getContactWithGroupID(int group, int index) const;
    int getGroupCount() const;
    const IMNodeObject* getGroupNodeObject(int index) const;
    int getGroupWithContactCount() const;
    const IMNodeObject* getGroupWithContactNodeObject(int n) const;
    int getGroupCountExceptStrangerBlacklist() const;
    std::vector<int> getGroupIDsExceptStrangerBlacklist() const;
    std::vector<IMBuddyInfo*> getAllBuddy() const;
    bool isDeleteBuddyWithBuddyID(int id) const { return m_deleted.count(id) != 0; }
    bool isInStrangerGroupWithBuddyHandle(int handle) const;
    int getBuddySortTypeWithBuddyInfo(const IMBuddyInfo* info) const;
    const IMTreeNodePtr& contactTreeNode() const { return m_root; }
    IMBuddyInfo* findBuddyInfo() const { return m_findBuddy.get(); }
    // The looked-up person of the add-buddy window: replaced by each look-up.
    void setFindBuddyInfo(std::unique_ptr<IMBuddyInfo> info) { m_findBuddy = std::move(info); }
    void releaseFindBuddyInfo() { m_findBuddy.reset(); }
    // Reloads the looked-up record from its contact and posts "update add buddy info".
    void updateFindStrangerInfo();
    // The looked-up person is one of the user's buddies: not a stranger, neither waiting for
    // an answer nor refused.
    bool verifyFindBuddyIsInBuddyList() const;
    // Makes a known contact (a buddy or not) the looked-up record that findBuddyInfo answers,
    // forgetting the previous one; none when the core does not know the handle.
    // The record comes from the core's catalogue with the details and portrait it holds; the
    // service is asked for the contact's information as well (setFindInfoRequest), and its
    // answer fills the record in through updateFindStrangerInfo.
    IMBuddyInfo* findBuddyInfoWithBuddyHandle(int handle);
    // What asks the service for a looked-up contact's information (QzGetContactInfo, whose
    // completion calls updateFindStrangerInfo); none asks nothing.
    void setFindInfoRequest(std::function<void(int handle)> request) {
        m_findInfoRequest = std::move(request);
    }
    // Every group id but -1 and -2 that the buddy is not in (none for an unknown buddy), in
    // no particular order.
    std::vector<int> getGroupsWithoutBuddyWithBuddyID(int buddy) const;
    // The buddy's node object under the group: a buddy shown once gives its one node whatever
    // the group; else the node under the group, else its last one; none for a missing id.
    const IMNodeObject* getBuddyNodeObjectWithGroupID(std::optional<int> group,
                                                      std::optional<int> buddy) const;
    // Moves the buddy's node from one group to another in the tree alone (the from-group's
    // record is left for the service's event).
    void moveBuddyLocalDataFromGroup(int from, int to, int buddy);
    // A rename that was sent: the group and its new name, kept until the next one.
    void noteRenameGroup(int group, const QString& name);
    int renameGroupID() const { return m_renameGroupID; }
    const QString& newGroupName() const { return m_newGroupName; }
    bool isBuddyImageThreadRun() const { return m_imageState && m_imageState->run.load(); }

    // Core events.
    void updateBuddyList(const std::vector<std::pair<int, uint32_t>>& changes);
    void modifyBuddy(int kind, int handle);
    void modifyGroup(int kind, int groupID, const QString& name);

    // The main window's search: (handle, rank) of every hit in the buddy order.
    std::vector<std::pair<int, int>> searchBuddyWithKeyWords(const QString& words) const;

    // Portraits.
    void getBuddyImage();
    void stopLoadBuddyImage();
    void updatePortraitImage(IMBuddyInfo* info);
    // A newer portrait of a buddy: kept in the record when its bytes make an image; false for
    // no such buddy, a checksum the record holds already, or bytes that make no image.
    bool setBuddyPortrait(int handle, const QByteArray& bytes, int checksum);
    // Subscribes a window to a buddy's portraits with the portrait controller until `context`
    // is destroyed: each newer portrait goes into the record, then `redraw` runs. Answers the
    // controller's connection.
    uint64_t watchBuddyPortrait(int handle, QObject* context, std::function<void()> redraw);

private:
    IMContactReader() = default;
    void getGroupData();
    void getBuddyData();
    void sortGroup();
    void sortBuddyListWithGroupID(int group);
    void addGroupInfoToDict(int id, std::unique_ptr<IMGroupInfo> info, bool append);
    void addBuddyInfoToDictWithContactInfo(const TBuddyCatalog* catalog);
    void addBuddyToGroupWithGroupID(int group, int buddy);
    void removeBuddyFromBelongGroups(int buddy, std::vector<IMTreeNode*>* parents);
    void updateBuddyInfo(int handle);
    bool addBuddyFromServer(int handle);
    void addGroupInfoWithGroupID(int id, const QString& name);
    void deleteGroupWithGroupID(int id);
    bool buddyLess(int a, int b) const;
    void releaseAll();

    struct TImageState {
        std::atomic<bool> run{false};
        std::mutex mutex;
        std::condition_variable handedOver;
        uint64_t done = 0;
    };

    IContactSource* m_source = nullptr;
    IMTreeNodePtr m_root;
    std::map<int, IMTreeNodePtr> m_groupNodes;
    std::map<int, std::unique_ptr<IMGroupInfo>> m_groups;
    std::map<int, std::vector<IMTreeNodePtr>> m_buddyNodes;
    std::map<int, std::unique_ptr<IMBuddyInfo>> m_buddies;
    std::map<int, std::unique_ptr<IMBuddyInfo>> m_deleted;
    int m_renameGroupID = -9999;
    QString m_newGroupName;
    std::unique_ptr<IMBuddyInfo> m_findBuddy;
    std::function<void(int)> m_findInfoRequest;
    bool m_shouldSort = false;
    std::shared_ptr<TImageState> m_imageState;
    std::thread m_imageThread;
};
