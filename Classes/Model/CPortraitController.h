// The portraits of the own user and of contacts as the window-side models see them: a model
// asks for a portrait and gets at once what the core holds (or the default avatar, checksum
// 0), and may subscribe a function that is called again whenever a newer portrait arrives.
// Contacts watched together share one signal. A subscription lives for the process, until
// StopLoad... ends it, or, given a context object (a window), until that object is destroyed.
// The bytes handed out are copies, so a subscriber may keep them. Main thread only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

struct Portrait_Info {
    QByteArray bytes;
    int checksum = 0;  // 0: the core holds none (the bytes are the default avatar's)
};

// What the controller reads from the core: the portrait record of the own user or of a
// contact (checksum and bytes), nothing when there is none.
class IPortraitCore {
public:
    virtual ~IPortraitCore() = default;
    virtual std::optional<Portrait_Info> userPortrait() = 0;
    virtual std::optional<Portrait_Info> contactPortrait(int handle) = 0;
};

class CPortraitController {
public:
    using UserSlot = std::function<void(const Portrait_Info&)>;
    using ContactSlot = std::function<void(int handle, const Portrait_Info&)>;
    using Connection = uint64_t;  // 0 is no subscription

    static CPortraitController* GetInstance();
    CPortraitController(const CPortraitController&) = delete;
    CPortraitController& operator=(const CPortraitController&) = delete;

    // The core (the client interface's by default) and the default avatar's bytes.
    void setCore(IPortraitCore* core) { m_core = core; }
    void setDefaultAvatar(std::function<QByteArray()> avatar) { m_avatar = std::move(avatar); }
    // Forgets every subscription (tests).
    void Reset();

    bool StartLoadUserPortrait(Portrait_Info& info);
    bool StartLoadUserPortrait(Portrait_Info& info, UserSlot slot, Connection* connection = nullptr,
                               QObject* context = nullptr);
    void StopLoadUserPortrait(Connection connection);

    bool StartLoadContactPortrait(int handle, Portrait_Info& info);
    bool StartLoadContactPortrait(int handle, Portrait_Info& info, ContactSlot slot,
                                  Connection* connection = nullptr, QObject* context = nullptr);
    void StopLoadContactPortrait(Connection connection);

    // One subscription over a set of contacts that its owner keeps current (a list of
    // thousands of rows), without filling anything now. Its signal is its owner's alone:
    // single-contact subscriptions never join it, so narrowing the set loses nobody else's.
    Connection WatchContactPortraits(std::set<int> handles, ContactSlot slot,
                                     QObject* context = nullptr);
    // Replaces the set of such a subscription; false for a connection it does not hold.
    bool SetCareContacts(Connection connection, std::set<int> handles);

    // Core events (from the core bridge).
    void OnUserPortraitReceivedSignal(const Portrait_Info& portrait);
    void OnContactPortraitReceivedSignal(int handle, const Portrait_Info& portrait);
    // (contact handle, change mask); bit 2 is "portrait changed".
    void OnContactsInfoChangedSignal(const std::vector<std::pair<int, uint32_t>>& changes);

    size_t subscriptionCount() const;

private:
    struct TContactSignal {
        std::set<int> contacts;
        std::map<Connection, ContactSlot> slots;
        bool owned = false;  // the set belongs to one multi-contact subscription
    };
    CPortraitController() = default;
    IPortraitCore* core();
    Portrait_Info Fill(std::optional<Portrait_Info> record);
    Connection Next(QObject* context, bool user);
    std::vector<ContactSlot> Watchers(int handle) const;

    IPortraitCore* m_core = nullptr;
    std::function<QByteArray()> m_avatar;
    std::map<Connection, UserSlot> m_user;
    std::vector<std::shared_ptr<TContactSignal>> m_contacts;
    std::map<Connection, std::shared_ptr<TContactSignal>> m_connections;
    Connection m_next = 0;
};
