#include "platform/CredentialStore.h"

#include <libsecret/secret.h>

namespace platform {

namespace {

// Items of this application carry its schema name, so lookups never match
// another program's secrets.
const SecretSchema* Schema() {
    static const SecretSchema schema = {
        "org.talvex.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

// Takes the error, if any; true when there was one.
bool Failed(GError* error) {
    if (error == nullptr) return false;
    g_error_free(error);
    return true;
}

}  // namespace

ECredentialResult StoreCredential(const std::string& entry, const std::string& account,
                                  const std::string& secret) {
    GError* error = nullptr;
    const std::string label = "Talvex " + entry + " (" + account + ")";
    const gboolean stored = secret_password_store_sync(
        Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
        "entry", entry.c_str(), "account", account.c_str(), nullptr);
    if (Failed(error) || !stored) return CREDENTIAL_UNAVAILABLE;
    return CREDENTIAL_OK;
}

ECredentialResult LookupCredential(const std::string& entry, const std::string& account,
                                   std::string& secret) {
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(Schema(), nullptr, &error, "entry", entry.c_str(),
                                               "account", account.c_str(), nullptr);
    if (Failed(error)) {
        if (found != nullptr) secret_password_free(found);
        return CREDENTIAL_UNAVAILABLE;
    }
    if (found == nullptr) return CREDENTIAL_NOT_FOUND;
    secret = found;
    secret_password_free(found);
    return CREDENTIAL_OK;
}

ECredentialResult RemoveCredential(const std::string& entry, const std::string& account) {
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(
        Schema(), nullptr, &error, "entry", entry.c_str(), "account", account.c_str(), nullptr);
    if (Failed(error)) return CREDENTIAL_UNAVAILABLE;
    return removed ? CREDENTIAL_OK : CREDENTIAL_NOT_FOUND;
}

}  // namespace platform
