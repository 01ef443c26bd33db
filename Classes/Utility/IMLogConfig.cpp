/*
 * Reads and writes a one-line text file that holds the log switch. The folder has to be set first,
 * since each call builds the path from it anew. Two views share the file: a numeric type, parsed
 * by prefix, and an on/off switch that looks for one word anywhere in the text.
 */
#include "Classes/Utility/IMLogConfig.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "Classes/Utility/ApplicationUtility.h"

namespace {

QString& Folder() {
    static QString folder;
    return folder;
}

bool WriteWhole(const QString& path, const QByteArray& text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(text) != text.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace

void IMLogConfig::initLogConfig(const QString& folder) { Folder() = folder; }

QString IMLogConfig::filePath() {
    QString folder = Folder();
    if (!folder.isEmpty() && !folder.endsWith('/')) folder += '/';
    return folder + QStringLiteral("log_config.d");
}

bool IMLogConfig::get(int* type) {
    QFile file(filePath());
    if (!file.exists()) return false;
    // From here on *type may stay untouched despite the true result, so the caller gives it a
    // value beforehand.
    if (!file.open(QIODevice::ReadOnly)) return true;
    const QByteArray raw = file.readAll();
    if (raw.isEmpty()) return true;
    const QString text = QString::fromUtf8(raw);
    // "state=" takes six characters, so index 6 below exists only from a length of 7.
    if (text.size() < 7) return text.startsWith(QStringLiteral("state=none"));
    switch (text.at(6).unicode()) {
        case 'f':
            if (!text.startsWith(QStringLiteral("state=file"))) return false;
            *type = text.startsWith(QStringLiteral("state=file|api")) ? 3 : 1;
            return true;
        case 'a':
            if (!text.startsWith(QStringLiteral("state=api"))) return false;
            *type = text.startsWith(QStringLiteral("state=api|file")) ? 3 : 2;
            return true;
        default:
            return text.startsWith(QStringLiteral("state=none"));
    }
}

bool IMLogConfig::set(int type) {
    static const char* const texts[] = {"state=none", "state=file", "state=api"};
    const QString path = filePath();
    // Comes before the range check, so type 3 still makes sure of the file but leaves its text
    // alone.
    if (!ApplicationUtility::createFile(path)) return false;
    if (type < 0 || type > 2) return true;
    return WriteWhole(path, texts[type]);
}

bool IMLogConfig::logEnable() {
    const QString path = filePath();
    // A failed write needs no check here: the open below then fails and the switch reads as off.
    if (!QFileInfo::exists(path)) WriteWhole(path, "state=none");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    return QString::fromUtf8(file.readAll()).contains(QStringLiteral("file"));
}

bool IMLogConfig::setLogEnable(bool on) {
    // Replaces the whole line, so an "api" part is dropped too.
    return WriteWhole(filePath(), on ? "state=file" : "state=none");
}
