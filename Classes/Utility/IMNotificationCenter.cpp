/*
 * Keeps a list of observers and calls those whose name matches a posted notification. The list has
 * no lock; posts from other threads are queued to the main thread, which alone walks it. Each
 * registration shares a flag with any delivery in progress, so removal also reaches copies already
 * taken.
 */
#include "Classes/Utility/IMNotificationCenter.h"

#include "Classes/Utility/IMMainThreadQueue.h"

IMNotificationCenter& IMNotificationCenter::defaultCenter() {
    static IMNotificationCenter center;
    return center;
}

bool IMNotificationCenter::isMainThread() { return IMMainThreadQueue::isMainThread(); }

void IMNotificationCenter::addObserver(const void* owner, const QString& name, Handler handler) {
    m_observers.push_back({owner, name, std::move(handler), std::make_shared<bool>(true)});
}

void IMNotificationCenter::removeObserver(const void* owner) {
    for (auto it = m_observers.begin(); it != m_observers.end();) {
        // Erasing drops only the list's entry; the cleared flag is what stops a delivery already
        // under way.
        if (it->owner == owner) {
            *it->alive = false;
            it = m_observers.erase(it);
        } else {
            ++it;
        }
    }
}

void IMNotificationCenter::removeObserver(const void* owner, const QString& name) {
    for (auto it = m_observers.begin(); it != m_observers.end();) {
        if (it->owner == owner && it->name == name) {
            *it->alive = false;
            it = m_observers.erase(it);
        } else {
            ++it;
        }
    }
}

void IMNotificationCenter::postNotification(const QString& name, const QVariant& object,
                                            const QVariantMap& userInfo) {
    IMNotification note{name, object, userInfo};
    if (isMainThread()) {
        deliver(note);
        return;
    }
    // Captures the notification by value, as the caller has moved on by the time it is delivered.
    IMMainThreadQueue::post([this, note] { deliver(note); });
}

void IMNotificationCenter::deliver(const IMNotification& note) {
    // A snapshot, so observers may change the list while they run.
    std::vector<std::pair<Handler, std::shared_ptr<bool>>> targets;
    // Copied handlers stay valid even if one removes itself while running; an observer added
    // meanwhile waits for the next post.
    for (const auto& o : m_observers)
        if (o.name.isEmpty() || o.name == note.name) targets.emplace_back(o.handler, o.alive);
    for (auto& [handler, alive] : targets)
        if (*alive) handler(note);
}
