/*
 * Keeps settings in two property lists, one per user and one for the machine, and passes the
 * privacy choices through injected reader and writer functions. The file operations first ask a
 * path helper, which creates the parent folders and returns an empty string when it cannot give a
 * path. Saves read the whole map, change one key and write it back, so the other keys survive. The
 * user id provider has to be set before the user file can be reached.
 */
#include "Classes/Controller/IMConfigHandler.h"

#include <QFileInfo>

#include "Classes/Controller/TalvexPaths.h"
#include "Classes/Utility/ApplicationUtility.h"
#include "Classes/Utility/IMNotificationCenter.h"
#include "Classes/Utility/IMPropertyList.h"

namespace {
const char* const kSaveFailed = "更新个人权限信息失败。";

// A user id names a folder: only a plain name is taken (never a separator or "..").
bool IsPlainName(const QString& id) {
    return !id.isEmpty() && !id.contains('/') && !id.contains('\\') && id != "." && id != "..";
}
}  // namespace

IMConfigHandler* IMConfigHandler::getConfigHandler() {
    static IMConfigHandler handler;
    return &handler;
}

void IMConfigHandler::initializeConfigHandler() {
    // The settings are loaded once; to read them again, getConfigPlistData() has to be called
    // directly.
    if (m_isInit) return;
    m_addBuddyRequestType = -1;
    getConfigPlistData();
    m_isInit = true;
}

QString IMConfigHandler::userPlistPath() {
    const QString id = m_userID ? m_userID() : QString();
    if (!IsPlainName(id)) return {};
    if (!ApplicationUtility::createDirectory(TalvexPaths::applicationFolder()) ||
        !ApplicationUtility::createDirectory(TalvexPaths::cacheFolder()))
        return {};
    // The id is appended directly, so cacheFolder() has to end with a separator; the user's own
    // folder is not created here.
    return TalvexPaths::cacheFolder() + id + QStringLiteral("/config.plist");
}

void IMConfigHandler::getConfigPlistData() {
    // The ring stays on when there is no usable path or no file yet, but an existing file without
    // the "ring" key turns it off.
    m_ring = true;
    const QString path = userPlistPath();
    if (path.isEmpty()) return;
    if (QFileInfo::exists(path)) {
        m_ring = IMPropertyList::Read(path).toMap().value("ring", false).toBool();
    } else {
        ApplicationUtility::createDirectory(QFileInfo(path).path());
        IMPropertyList::Write(path, QVariantMap{{"ring", true}});
    }
}

QVariant IMConfigHandler::getConfigPlistDataWithObject(const QString& key) {
    const QString path = userPlistPath();
    if (path.isEmpty()) return {};
    if (QFileInfo::exists(path)) return IMPropertyList::Read(path).toMap().value(key);
    ApplicationUtility::createDirectory(QFileInfo(path).path());
    // A missing file is created with the current ring switch, and this call still returns an
    // invalid QVariant.
    IMPropertyList::Write(path, QVariantMap{{"ring", m_ring}});
    return {};
}

bool IMConfigHandler::saveConfigPlistDataWithObject(const QVariant& object, const QString& key) {
    const QString path = userPlistPath();
    // A missing file is not created here: one of the two reading methods has to have made it
    // before.
    if (path.isEmpty() || !QFileInfo::exists(path)) return false;
    QVariantMap map = IMPropertyList::Read(path).toMap();
    map.insert(key, object);
    return IMPropertyList::Write(path, map);
}

bool IMConfigHandler::saveConfigPlistData() {
    const QString path = userPlistPath();
    bool ok = false;
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        QVariantMap map = IMPropertyList::Read(path).toMap();
        map.insert("ring", m_ring);
        ok = IMPropertyList::Write(path, map);
    }
    // No path, no file and a failed write all end in the same notification.
    if (!ok)
        IMNotificationCenter::defaultCenter().postNotification("buddy error string",
                                                               QString::fromUtf8(kSaveFailed));
    return ok;
}

QString IMConfigHandler::getGlobalPlistPath() {
    if (!ApplicationUtility::createDirectory(TalvexPaths::applicationFolder()) ||
        !ApplicationUtility::createDirectory(TalvexPaths::configFolder()))
        return {};
    return TalvexPaths::configFolder() + QStringLiteral("/GlobalConfig.plist");
}

QString IMConfigHandler::getCurrentVersion() {
    const QString path = getGlobalPlistPath();
    if (path.isEmpty() || !QFileInfo::exists(path)) return {};
    const QVariant v = IMPropertyList::Read(path).toMap().value("version");
    return v.isValid() ? v.toString() : QString();
}

bool IMConfigHandler::saveCurrentVersionWithVersion(const QString& version) {
    if (version.isNull()) return false;
    const QString path = getGlobalPlistPath();
    if (path.isEmpty()) return false;
    // No existence check as for the user file: a result that holds no map converts to an empty
    // one, and the version becomes its first key.
    QVariantMap map = IMPropertyList::Read(path).toMap();
    map.insert("version", version);
    return IMPropertyList::Write(path, map);
}

bool IMConfigHandler::getGlobalPermission() {
    // Read into locals, so a failure leaves the members as they were; the request type stays -1
    // until a read succeeds.
    int buddy = 0;
    bool refuse = false;
    if (!m_readPermission || !m_readPermission(&buddy, &refuse)) {
        IMNotificationCenter::defaultCenter().postNotification(
            "buddy error string", QString::fromUtf8("获得个人权限信息失败。"));
        return false;
    }
    m_addBuddyRequestType = buddy;
    m_refuseStranger = refuse;
    return true;
}

void IMConfigHandler::saveGlobalPermission() {
    // An unset writer counts as a failure and is announced too.
    if (!m_writePermission || !m_writePermission(m_addBuddyRequestType, m_refuseStranger))
        IMNotificationCenter::defaultCenter().postNotification(
            "buddy error string", QString::fromUtf8("更新个人权限信息失败。"));
}
