/*
 * Turns a property list into nested QVariants and back by recursion over the element tree. Reading
 * goes from Read through ReadData to ReadValue, which hands a dict to ReadDict and is called back
 * for its values. A failure at any level passes up as false and ends as an invalid QVariant, so no
 * half-read tree gets out. Writing mirrors this through Serialize and WriteValue, where the type
 * held in the QVariant chooses the element.
 */
#include "Classes/Utility/IMPropertyList.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace IMPropertyList {
namespace {

// Deep documents are not ours; a bound keeps a hostile file from exhausting the stack.
constexpr int kMaxDepth = 64;

bool ReadValue(QXmlStreamReader& xml, QVariant& out, int depth);

// Starts on the dict's opening tag and, on success, ends on its closing one. Children must
// alternate key and value, which haveKey tracks; a repeated key keeps the last value, and an empty
// dict gives an empty map.
bool ReadDict(QXmlStreamReader& xml, QVariant& out, int depth) {
    QVariantMap map;
    QString key;
    bool haveKey = false;
    while (xml.readNextStartElement()) {
        if (!haveKey) {
            if (xml.name() != u"key") return false;
            key = xml.readElementText();
            haveKey = true;
            continue;
        }
        QVariant value;
        if (!ReadValue(xml, value, depth + 1)) return false;
        map.insert(key, value);
        haveKey = false;
    }
    // readNextStartElement answers false both at the closing tag and on broken XML, so the error
    // is checked here; haveKey still set means a key without a value.
    if (haveKey || xml.hasError()) return false;
    out = map;
    return true;
}

bool ReadValue(QXmlStreamReader& xml, QVariant& out, int depth) {
    // The root has depth 0, so a value at depth 64 is still read and one at 65 fails the whole
    // document.
    if (depth > kMaxDepth) return false;
    const auto name = xml.name();
    if (name == u"dict") return ReadDict(xml, out, depth);
    if (name == u"array") {
        QVariantList list;
        while (xml.readNextStartElement()) {
            QVariant value;
            if (!ReadValue(xml, value, depth + 1)) return false;
            list.append(value);
        }
        if (xml.hasError()) return false;
        out = list;
        return true;
    }
    if (name == u"string") {
        out = xml.readElementText();
    } else if (name == u"integer") {
        bool ok = false;
        const qlonglong v = xml.readElementText().trimmed().toLongLong(&ok);
        if (!ok) return false;
        out = v;
    } else if (name == u"real") {
        bool ok = false;
        const double v = xml.readElementText().trimmed().toDouble(&ok);
        if (!ok) return false;
        out = v;
    } else if (name == u"true" || name == u"false") {
        out = (name == u"true");
        // readElementText brings the other scalars to their closing tag; here the element must be
        // skipped by hand, or the caller's loop would take its end for the end of the container.
        xml.skipCurrentElement();
    } else {
        return false;
    }
    return !xml.hasError();
}

void WriteValue(QXmlStreamWriter& xml, const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::QVariantMap: {
            xml.writeStartElement("dict");
            const QVariantMap map = value.toMap();
            for (auto it = map.begin(); it != map.end(); ++it) {
                xml.writeTextElement("key", it.key());
                WriteValue(xml, it.value());
            }
            xml.writeEndElement();
            break;
        }
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            xml.writeStartElement("array");
            for (const QVariant& v : value.toList()) WriteValue(xml, v);
            xml.writeEndElement();
            break;
        }
        case QMetaType::Bool:
            xml.writeEmptyElement(value.toBool() ? "true" : "false");
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::UChar:
            xml.writeTextElement("integer", QString::number(value.toLongLong()));
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            // Seventeen significant digits bring back the same double: 0.1 is written as
            // 0.10000000000000001.
            xml.writeTextElement("real", QString::number(value.toDouble(), 'g', 17));
            break;
        default:
            // Other types, dates for one, go out as their text and read back as strings.
            xml.writeTextElement("string", value.toString());
            break;
    }
}

}  // namespace

QVariant ReadData(const QByteArray& data) {
    QXmlStreamReader xml(data);
    if (!xml.readNextStartElement() || xml.name() != u"plist") return {};
    if (!xml.readNextStartElement()) return {};
    QVariant value;
    if (!ReadValue(xml, value, 0)) return {};
    return value;
}

QVariant Read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return ReadData(file.readAll());
}

QByteArray Serialize(const QVariant& value) {
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement("plist");
    xml.writeAttribute("version", "1.0");
    WriteValue(xml, value);
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

bool Write(const QString& path, const QVariant& value) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray data = Serialize(value);
    // A short write drops the temporary file; only commit puts the new one in place.
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace IMPropertyList
