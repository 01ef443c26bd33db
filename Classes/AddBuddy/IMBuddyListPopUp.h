// The buddy-list choice of the add-buddy and request windows: a pop-up of every list that can
// take a buddy (all but the stranger list and the blacklist, in tree order) and the chosen
// list's id, which follows the lists as the server adds, renames and deletes them. Deleting
// the chosen list selects no place and makes the first offered list the chosen one.
//
// Contract: main thread only. The pop-up is owned by its window; observing stops with
// stopObserving or when the object goes.
#pragma once

#include <QObject>
#include <functional>
#include <vector>

class QComboBox;

class IMBuddyListPopUp : public QObject {
public:
    explicit IMBuddyListPopUp(QComboBox* popUp);
    ~IMBuddyListPopUp() override;
    QComboBox* popUp() const { return m_popUp; }
    int curGroupID() const { return m_curGroupID; }
    // Refills the pop-up and chooses its first list.
    void reset();
    // Chooses the list when it is offered; otherwise nothing changes.
    void selectGroup(int id);
    // Follows the server's list changes while `active` says so (always without one).
    void startObserving(std::function<bool()> active = nullptr);
    void stopObserving();

private:
    void fill();

    QComboBox* m_popUp;
    std::vector<int> m_offered;  // the list ids in pop-up order
    int m_curGroupID = 0;
    bool m_observing = false;
};
