/*
 * Keeps a combo box and a chosen list id in step while the lists change. The offered ids are
 * stored in the same order as the pop-up rows, so a row number converts to an id and back. User
 * picks, resets and server notifications each update the id, and every refill is followed by a
 * fresh selection.
 */
#include "Classes/AddBuddy/IMBuddyListPopUp.h"

#include <QComboBox>
#include <algorithm>

#include "Classes/Model/IMContactReader.h"
#include "Classes/Utility/IMNotificationCenter.h"

IMBuddyListPopUp::IMBuddyListPopUp(QComboBox* popUp) : QObject(popUp), m_popUp(popUp) {
    // The activated signal reports a user's pick and not setCurrentIndex, so refilling the pop-up
    // cannot overwrite the chosen id.
    connect(m_popUp, QOverload<int>::of(&QComboBox::activated), this, [this](int place) {
        if (place >= 0 && place < static_cast<int>(m_offered.size()))
            m_curGroupID = m_offered[place];
    });
}

IMBuddyListPopUp::~IMBuddyListPopUp() { stopObserving(); }

// Leaves m_curGroupID untouched. A combo box selects row 0 when its first item arrives, so the
// caller must select again afterwards.
void IMBuddyListPopUp::fill() {
    IMContactReader* contacts = IMContactReader::getContactReader();
    m_offered = contacts->getGroupIDsExceptStrangerBlacklist();
    m_popUp->clear();
    for (int id : m_offered) {
        const IMGroupInfo* g = contacts->getGroupInfoWithGroupID(id);
        m_popUp->addItem(g ? g->groupName : QString());
    }
}

void IMBuddyListPopUp::reset() {
    fill();
    m_popUp->setCurrentIndex(m_offered.empty() ? -1 : 0);
    m_curGroupID = m_offered.empty() ? 0 : m_offered.front();
}

void IMBuddyListPopUp::selectGroup(int id) {
    const auto at = std::find(m_offered.begin(), m_offered.end(), id);
    if (at == m_offered.end()) return;
    m_popUp->setCurrentIndex(static_cast<int>(at - m_offered.begin()));
    m_curGroupID = id;
}

void IMBuddyListPopUp::startObserving(std::function<bool()> active) {
    // A second call changes nothing, not even the `active` test, until stopObserving has run.
    if (m_observing) return;
    m_observing = true;
    auto on = [active] { return !active || active(); };
    auto& c = IMNotificationCenter::defaultCenter();
    c.addObserver(this, "add group from server", [this, on](const IMNotification& n) {
        if (!on()) return;
        fill();
        const bool offered =
            n.object.canConvert<int>() &&
            std::find(m_offered.begin(), m_offered.end(), n.object.toInt()) != m_offered.end();
        selectGroup(offered ? n.object.toInt() : m_curGroupID);
    });
    c.addObserver(this, "rename group from server", [this, on](const IMNotification&) {
        if (!on()) return;
        fill();
        selectGroup(m_curGroupID);
    });
    c.addObserver(this, "delete group from server", [this, on](const IMNotification&) {
        if (!on()) return;
        fill();
        if (std::find(m_offered.begin(), m_offered.end(), m_curGroupID) != m_offered.end()) {
            selectGroup(m_curGroupID);
            return;
        }
        // The chosen list is gone: nothing shows as chosen, the first one takes the request.
        m_popUp->setCurrentIndex(-1);
        // With lists 5, 8 and 9 and 8 chosen, deleting 8 makes 5 the chosen id; with no lists left
        // it is 0.
        m_curGroupID = m_offered.empty() ? 0 : m_offered.front();
    });
}

void IMBuddyListPopUp::stopObserving() {
    IMNotificationCenter::defaultCenter().removeObserver(this);
    m_observing = false;
}
