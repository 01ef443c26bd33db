/*
 * Works out the program's folders from the environment and marks the signed-in account with a lock
 * file in the cache folder. This process holds at most one mark, in a static, and holding another
 * account first releases the old one. Asking about an account takes its lock for a moment and
 * gives it back, so a free account stays unmarked.
 */
#include "Classes/Controller/TalvexPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <memory>

namespace TalvexPaths {

QString applicationFolder() {
    const QString home = qEnvironmentVariable("TALVEX_HOME");
    if (!home.isEmpty()) return QDir::cleanPath(home);
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty()) data = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(data) + QStringLiteral("/Talvex");
}

QString cacheFolder() { return applicationFolder() + QStringLiteral("/Cache/"); }
QString logFolder() { return applicationFolder() + QStringLiteral("/QzLog/"); }
QString configFolder() { return applicationFolder() + QStringLiteral("/Config"); }

void ensureRuntimeFolder() {
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return;
    const QByteArray dir =
        QDir::tempPath().toLocal8Bit() + "/talvex-runtime-" + QByteArray::number(getuid());
    // Ours only: made 0700, and refused when something else (another user's folder, a link)
    // stands there.
    mkdir(dir.constData(), 0700);
    struct stat st {};
    // lstat does not follow links, so a link fails S_ISDIR. The result of mkdir is not looked at,
    // since it also fails on a folder left by an earlier run; these checks decide.
    if (lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return;
    if ((st.st_mode & 0777) != 0700 && chmod(dir.constData(), 0700) != 0) return;
    qputenv("XDG_RUNTIME_DIR", dir);
}

namespace {

std::unique_ptr<QLockFile>& Held() {
    static std::unique_ptr<QLockFile> held;
    return held;
}

}  // namespace

QString signedInMarkPath(const QString& account) {
    // The account text is digits when it signs in; a digest keeps any other text a plain name.
    const QByteArray name =
        QCryptographicHash::hash(account.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return cacheFolder() + QStringLiteral("signed-in-") + QString::fromLatin1(name) +
           QStringLiteral(".lock");
}

void holdSignedInAccount(const QString& account) {
    releaseSignedInAccount();
    if (account.isEmpty()) return;
    QDir().mkpath(cacheFolder());
    auto lock = std::make_unique<QLockFile>(signedInMarkPath(account));
    lock->setStaleLockTime(0);  // stale only when its copy is gone
    // When another copy has the lock, nothing is held and the caller is not told.
    if (lock->tryLock(0)) Held() = std::move(lock);
}

void releaseSignedInAccount() { Held().reset(); }

bool isAccountSignedInElsewhere(const QString& account) {
    if (account.isEmpty()) return false;
    const QString path = signedInMarkPath(account);
    // This copy's own lock would make the probe below fail and be taken for another copy's.
    if (Held() && Held()->fileName() == path) return false;
    // No mark file means no holder, so the probe need not create one.
    if (!QFileInfo::exists(path)) return false;
    QLockFile probe(path);
    probe.setStaleLockTime(0);
    if (!probe.tryLock(0)) return true;
    probe.unlock();
    return false;
}

}  // namespace TalvexPaths
