#include "Classes/Controller/TalvexPaths.h"

#include <QDir>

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

}  // namespace TalvexPaths
