// The change delivery of the shell's contact-list model: subscribers (IContactSubscriber)
// receive coalesced lists of contact and group changes; a paused subscriber's changes are held
// (up to 99, beyond which it gets one "everything changed") and go out with the first fire
// after it is resumed, placed where they stood among the changes of their time. No window
// subscribes yet: the windows read the buddy-list model (IMContactReader). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

class IContactSubscriber {
public:
    enum et_chane_type { added = 0, removed = 1, changed = 2 };
    struct contact_chg {
        et_chane_type kind;
        int id;
        uint32_t mask;
        bool operator==(const contact_chg& o) const {
            return kind == o.kind && id == o.id && mask == o.mask;
        }
    };
    using group_chg = contact_chg;
    virtual ~IContactSubscriber() = default;
    virtual void OnContactChange(const std::vector<contact_chg>& changes) = 0;
    virtual void OnGroupChange(const std::vector<group_chg>& changes) = 0;
};

class CContactController {
public:
    static constexpr uint32_t kAllBits = 0xFFFFFFFFu;
    virtual ~CContactController() = default;

    void RegisterView(IContactSubscriber* view, bool paused);
    void UnregisterView(IContactSubscriber* view);
    // A null view pauses or resumes delivery to everybody.
    void PauseView(IContactSubscriber* view);
    void ResumeView(IContactSubscriber* view);

    // Without a view the change goes to everybody; with one, only to that view.
    void NoticeContactChange(IContactSubscriber::et_chane_type kind, int id, uint32_t mask,
                             IContactSubscriber* view = nullptr);
    void NoticeGroupChange(IContactSubscriber::et_chane_type kind, int id, uint32_t mask,
                           IContactSubscriber* view = nullptr);
    void FireContactChange();
    void FireGroupChange();
    void FireChange() {
        FireGroupChange();
        FireContactChange();
    }

private:
    using Change = IContactSubscriber::contact_chg;
    struct THeld {
        size_t position;  // the length of the global list when the change was noted
        Change change;
    };
    struct ContactView {
        IContactSubscriber* view;
        bool paused;
        std::list<THeld> contacts, groups;
    };
    ContactView* FindView(IContactSubscriber* view);
    static void Notice(std::vector<Change>& global, std::list<THeld>* held, Change change);
    static std::vector<Change> Prepare(const std::vector<Change>& global, std::list<THeld>& held);
    void Fire(bool contacts);

    bool m_paused = false;
    std::vector<Change> m_contacts, m_groups;
    std::vector<ContactView> m_views;
};
