// Pointing the shell at the loopback login service: the program's own "Client.config" under a
// TALVEX_HOME, as a deployment would write it, and the sample accounts grown to a contact
// count. Shared by the shell tests and benchmarks; no test framework here, so a benchmark can
// use it too.
#pragma once

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <string>

#include "testing/service/LoginService.h"

namespace shelltest {

// The core reads its data files as UTF-8 with a byte-order mark. False when the file cannot
// be written. withCa: the file also names the service's per-run authority, as the run command
// writes it for a program started on its own.
inline bool WriteClientConfig(const QString& home, const talvex::testing::CLoginService& service,
                              bool withCa = false) {
    QDir().mkpath(home + "/Config");
    QFile f(home + "/Config/Client.config");
    if (!f.open(QIODevice::WriteOnly)) return false;
    std::string config = service.ClientConfiguration();
    const std::string end = "</AppSettings>";
    const size_t at = config.find(end);
    if (withCa && at != std::string::npos)
        config.insert(at, "<CaBundleFile>" + service.CaPath() + "</CaBundleFile>");
    const std::string text = "\xEF\xBB\xBF" + config;
    return f.write(text.data(), static_cast<qint64>(text.size())) ==
           static_cast<qint64>(text.size());
}

// The sample accounts with Alice's buddies topped up by generated ones to `contacts` in all,
// as JSON text for CLoginService.
// The sample accounts with a contact list grown to `contacts` for Alice; `portraits` lists the
// accounts the service draws a portrait for.
inline std::string SampleAccountsWithContacts(int contacts,
                                              const QStringList& portraits = QStringList()) {
    QFile f(QString::fromStdString(talvex::testing::CLoginService::SampleAccounts()));
    f.open(QIODevice::ReadOnly);
    QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    QJsonObject root = doc.object();
    const bool wrapped = root.contains("accounts");
    QJsonArray accounts = wrapped ? root["accounts"].toArray() : doc.array();
    for (int i = 0; i < accounts.size(); ++i) {
        QJsonObject a = accounts[i].toObject();
        if (portraits.contains(a["sid"].toString())) {
            a["portrait"] = "generated";
            accounts[i] = a;
        }
        if (a["sid"].toString() != "916000001") continue;
        const int own = a["contacts"].toArray().size() + a["mobile_buddies"].toArray().size() +
                        a["chat_friends"].toArray().size();
        a["generated_contacts"] = contacts - own;
        accounts[i] = a;
    }
    if (wrapped) {
        root["accounts"] = accounts;
        return QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
    }
    return QJsonDocument(accounts).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace shelltest
