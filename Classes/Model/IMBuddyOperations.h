// The buddy operations the buddy list's menus start: move, copy and remove between groups,
// the blacklist and deletion, the buddy lists themselves and local names. Each goes to the client
// interface for the current agent; its result comes back later, a success through the contact
// model's own change events and a failure as "buddy error string" with the operation's text. The
// model is never changed here.
//
// Contract: main thread only (the interface calls its completions there). A completion for an
// agent that is no longer the current one is dropped. A missing group id (std::nullopt) or an
// unknown buddy sends nothing.
#pragma once

#include <QString>
#include <optional>

class IBuddyOperations {
public:
    virtual ~IBuddyOperations() = default;
    virtual void moveBuddyFromGroup(std::optional<int> from, std::optional<int> to, int buddy) = 0;
    virtual void copyBuddyToGroup(std::optional<int> group, int buddy) = 0;
    virtual void deleteBuddyFromGroup(std::optional<int> group, int buddy) = 0;
    // Unblocks a blocked buddy by its blocked handle, blocks any other with its local name.
    virtual void setBuddyBlackList(int buddy) = 0;
    // isDeleteMe: block the buddy first (so it also loses the user); a blocked buddy deleted
    // without it is unblocked first.
    virtual void deleteBuddy(int buddy, bool isDeleteMe) = 0;
    // False, with the refusal posted, when nothing was sent (a name in use or too long, an
    // empty name); true once the request is on its way.
    virtual bool addNewGroup(const QString& name) = 0;
    virtual bool renameGroup(int group, const QString& name) = 0;
    // The last buddy list is refused at once with its own text.
    virtual void deleteGroup(int group) = 0;
    // The buddy's local name; an empty name clears it.
    virtual void addShowName(const QString& name, int buddy) = 0;
};

// The program's, over the client interface.
class CQzBuddyOperations : public IBuddyOperations {
public:
    static CQzBuddyOperations* shared();
    void moveBuddyFromGroup(std::optional<int> from, std::optional<int> to, int buddy) override;
    void copyBuddyToGroup(std::optional<int> group, int buddy) override;
    void deleteBuddyFromGroup(std::optional<int> group, int buddy) override;
    void setBuddyBlackList(int buddy) override;
    void deleteBuddy(int buddy, bool isDeleteMe) override;
    bool addNewGroup(const QString& name) override;
    bool renameGroup(int group, const QString& name) override;
    void deleteGroup(int group) override;
    void addShowName(const QString& name, int buddy) override;
};
