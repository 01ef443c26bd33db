// Property-list files of the window side ("GlobalConfig.plist", a user's "config.plist", the
// "PinyinDict" resource): an XML document whose root <plist> holds one value; values are
// <dict> (<key> then value), <array>, <string>, <integer>, <real>, <true/> and <false/>.
//
// Contract: reading never throws; a missing or malformed file reads as nothing (an invalid
// QVariant). Writing replaces the whole file through a temporary file in the same folder, so a
// failed write leaves the old file as it was. Main thread or any one thread at a time.
#pragma once

#include <QString>
#include <QVariant>

namespace IMPropertyList {

// The root value, or an invalid QVariant when the file is missing or not a property list.
QVariant Read(const QString& path);
QVariant ReadData(const QByteArray& data);
// Writes value (QVariantMap, QVariantList, QString, bool, integer or floating point) as the
// file's root; answers whether the file was written.
bool Write(const QString& path, const QVariant& value);
QByteArray Serialize(const QVariant& value);

}  // namespace IMPropertyList
