// The one in-process notification centre through which the shell and the windows talk: a
// notification is a name, an object and user info. Observers are added and removed on the
// main thread and always run there: postNotification on the main thread calls the observers
// at once, in the order they were added; from any other thread it hands the notification to
// the main thread without waiting. An observer may add or remove observers while it runs; one
// removed during a post is not called afterwards.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <vector>

struct IMNotification {
    QString name;
    QVariant object;
    QVariantMap userInfo;
};

class IMNotificationCenter {
public:
    using Handler = std::function<void(const IMNotification&)>;

    static IMNotificationCenter& defaultCenter();

    // `owner` groups the registrations of one observer for removal; an empty name observes
    // every notification.
    void addObserver(const void* owner, const QString& name, Handler handler);
    void removeObserver(const void* owner);
    void removeObserver(const void* owner, const QString& name);

    void postNotification(const QString& name, const QVariant& object = QVariant(),
                          const QVariantMap& userInfo = QVariantMap());

    // True when the caller runs on the Qt main (GUI) thread.
    static bool isMainThread();

private:
    struct TObserver {
        const void* owner;
        QString name;
        Handler handler;
        std::shared_ptr<bool> alive;
    };
    void deliver(const IMNotification& note);
    std::vector<TObserver> m_observers;
};
