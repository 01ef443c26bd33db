// The client's own settings: the machine-wide "GlobalConfig.plist" (the version recorded at
// the first run) and the signed-in user's "config.plist" in Cache/<user id>/ (the ring switch
// and the chat input's keys). Single instance, main thread. Files are rewritten through a
// temporary file, so a failed write keeps the old settings.
#pragma once

#include <QString>
#include <QVariant>
#include <functional>

class IMConfigHandler {
public:
    static IMConfigHandler* getConfigHandler();

    // The own user's id (the own-profile model); an empty id makes the user file's
    // operations give up.
    void setUserIDProvider(std::function<QString()> provider) { m_userID = std::move(provider); }
    // The core's global permissions (buddy permission, strangers refused); false on failure.
    void setPermissionReader(std::function<bool(int*, bool*)> reader) {
        m_readPermission = std::move(reader);
    }
    // Sends the two privacy choices over the own permission record; false when the record
    // could not be read (nothing sent).
    void setPermissionWriter(std::function<bool(int, bool)> writer) {
        m_writePermission = std::move(writer);
    }
    // Reads the two privacy choices; a failure is announced as "buddy error string".
    bool getGlobalPermission();
    // Sends addBuddyRequestType and refuseStrangerContact; a failure is announced as
    // "buddy error string".
    void saveGlobalPermission();

    void initializeConfigHandler();
    void getConfigPlistData();
    bool saveConfigPlistData();
    QVariant getConfigPlistDataWithObject(const QString& key);
    bool saveConfigPlistDataWithObject(const QVariant& object, const QString& key);

    // "version" of GlobalConfig.plist; a null string when the file or the key is missing.
    QString getCurrentVersion();
    bool saveCurrentVersionWithVersion(const QString& version);
    QString getGlobalPlistPath();

    bool ringOnReceivingMessage() const { return m_ring; }
    void setRingOnReceivingMessage(bool on) { m_ring = on; }
    int addBuddyRequestType() const { return m_addBuddyRequestType; }
    void setAddBuddyRequestType(int type) { m_addBuddyRequestType = type; }
    bool refuseStrangerContact() const { return m_refuseStranger; }
    void setRefuseStrangerContact(bool refuse) { m_refuseStranger = refuse; }

private:
    QString userPlistPath();
    bool m_isInit = false;
    bool m_ring = true;
    int m_addBuddyRequestType = -1;
    bool m_refuseStranger = false;
    std::function<QString()> m_userID;
    std::function<bool(int*, bool*)> m_readPermission;
    std::function<bool(int, bool)> m_writePermission;
};
