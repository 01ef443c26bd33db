/*
 * Keeps the list of accounts that have logged in, in memory and in an XML text handled by the
 * persistence layer, while the password digests go to the platform's credential store. Loading
 * parses the XML, asks the store for the digests and waits a bounded time for them; saving writes
 * the whole list again and queues the store updates without waiting. Both sides use the account
 * key from GetAccountKey, which ties an XML entry to its digest. Saving an account loads the list
 * first, and removing one requires that it has been loaded.
 */
#include "qzbiz/login/AccountCache.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <system_error>
#include <vector>

#include "platform/CredentialStore.h"
#include "qzbiz/core/Persistence.h"
#include "qzbiz/login/UserText.h"
#include "qzsys/ClientLogger.h"
#include "qzsys/TxtUtil.h"
#include "qzsys/XmlCommon.h"
#include "qzsys/XmlTextReader.h"
#include "qzsys/XmlTextWriter.h"

namespace qzbiz {

namespace txt = qzsys::txtutil;
namespace xml = qzsys::xml;
using qzsys::ClientLogger;

namespace {

// The store's per-user files carry this suffix after their names (Persistence.h).
constexpr wchar_t kDataFileSuffix[] = L".xml";

// How long a load waits for the store's answers about the kept digests, all accounts
// together.
constexpr std::chrono::milliseconds kLookupBound{3000};

// Lookup, store and removal all go through this conversion; a digest saved under one form of the
// key could not be found under another.
std::string Key(const std::wstring& key) { return txt::convert_wcs_to_utf8(key); }

std::filesystem::path NativePath(const std::wstring& path) {
    return std::filesystem::path(txt::convert_wcs_to_utf8(path));
}

// Unknown attributes are ignored and missing ones leave the account's members as they were. The
// password goes into a separate variable because the caller decides what it is worth next to the
// store's answer.
void ReadAccount(const xml::XmlAttributeList& attributes, TAccountData& account,
                 std::wstring& filePassword) {
    for (const auto& [name, value] : attributes) {
        int number = 0;
        if (name == L"id") {
            account.m_accountId = value;
        } else if (name == L"mobile") {
            account.m_mobileNo = value;
        } else if (name == L"uri") {
            account.m_serviceAddress = value;
        } else if (name == L"internalId") {
            account.m_internalId = value;
        } else if (name == L"password") {
            filePassword = value;
        } else if (name == L"presence") {
            // Text that is not a number gives 0 and does not spoil the rest of the entry.
            account.m_presence = txt::try_parse_wcs_to_int(value, number) ? number : 0;
        } else if (name == L"autoLogin") {
            // Nothing but "1" switches it on, so "true" reads as off. SaveCacheToPersistence
            // writes 1 and 0 to match.
            account.m_autoLogin = value == L"1";
        } else if (name == L"remeberPassword") {  // the attribute is spelled so
            account.m_rememberPassword = value == L"1";
        } else if (name == L"idtype") {
            account.m_idType =
                static_cast<std::uint16_t>(txt::try_parse_wcs_to_int(value, number) ? number : 0);
        }
    }
}

// True when the path is gone or never was; false (and the error logged) when
// the file system refused.
bool RemovePath(const std::filesystem::path& path) {
    // With an error code, remove does not throw, and a path that does not exist sets no error, so
    // a missing file passes as removed.
    std::error_code error;
    std::filesystem::remove(path, error);
    if (!error) return true;
    ClientLogger::BizInfo(L"RemoveAccountFromCache", txt::int_to_wcs(error.value()));
    return false;
}

}  // namespace

// Accounts of the mobile number type are known by that number, the others by their account id. The
// result is a reference into the argument and lasts no longer than it does.
const std::wstring& CAccountCache::GetAccountKey(const TAccountData& account) {
    return account.m_idType == ACCOUNT_ID_MOBILE_NO ? account.m_mobileNo : account.m_accountId;
}

void CAccountCache::LoadCacheFromPersistence() {
    if (m_loaded) return;
    const std::wstring text = persistence::load_persistence_data(persistence::persistence_accounts);
    // m_loaded stays false here, so a later call tries the file again.
    if (text.empty()) return;
    std::vector<std::pair<std::wstring, std::future<platform::TCredentialLookup>>> lookups;
    try {
        xml::CXmlTextReader reader(text);
        if (!reader.Read()) return;
        const xml::XmlNodeKind kind = reader.GetNodeKind();
        if ((kind != xml::XML_NODE_START_TAG && kind != xml::XML_NODE_EMPTY_TAG) ||
            reader.GetValue() != L"Accounts") {
            return;
        }
        std::wstring lastId;
        if (reader.GetAttributeValue(L"lastid", lastId)) m_lastLoginId = lastId;
        // Set as soon as the root is accepted: a list without entries also counts as loaded and is
        // not read again.
        m_loaded = true;
        while (reader.Read()) {
            const xml::XmlNodeKind node = reader.GetNodeKind();
            // A comment or stray text between the entries must not end the list:
            // the next save would drop every account after it.
            if (node == xml::XML_NODE_COMMENT || node == xml::XML_NODE_TEXT ||
                node == xml::XML_NODE_CDATA) {
                continue;
            }
            // Leaves the loop at the first node with another name, which in a whole file is the
            // closing Accounts tag.
            if (reader.GetValue() != L"Account") break;
            TAccountData account;
            std::wstring filePassword;
            ReadAccount(reader.GetAttributes(), account, filePassword);
            // A copy, because GetAccountKey refers into account, which is moved into the map
            // below.
            const std::wstring key = GetAccountKey(account);
            // The first entry for a key wins, and an account already in memory is not overwritten
            // by the file's older one.
            if (key.empty() || m_accounts.count(key) != 0) continue;
            // The internal id later becomes part of file paths, so one that does not pass is
            // dropped. The account itself stays usable.
            if (!account.m_internalId.empty() && !IsSafeInternalId(account.m_internalId)) {
                ClientLogger::BizError(L"Accounts", L"refused internalId", account.m_internalId);
                account.m_internalId.clear();
            }
            // An old file's digest stands until the store answers with its own.
            account.m_passwordDigest = filePassword;
            // The request is queued while the file is still being read, so the answers can arrive
            // side by side before the waiting starts.
            lookups.push_back({key, platform::QueueLookupCredential(kDigestEntry, Key(key))});
            m_accounts.emplace(key, std::move(account));
        }
    } catch (const xml::CXmlException& e) {
        // What was read before the damage stays; the next save rewrites the file.
        ClientLogger::BizError(L"Accounts", L"LoadCacheFromPersistence", e.ToErrorMessage());
        m_loaded = true;
    }
    // The lookups run on the store's own thread; a store that answers within the bound gives
    // the digests. One held by a locked keyring's dialog leaves its account without a kept
    // password for this run, as an absent store would, rather than freezing the window.
    const auto deadline = std::chrono::steady_clock::now() + kLookupBound;
    // The deadline is one fixed moment shared by the loop: ten unanswered lookups take 3 seconds
    // together, not 30. Once it has passed, wait_until still reports ready for an answer that has
    // already come in.
    for (auto& [key, future] : lookups) {
        if (future.wait_until(deadline) != std::future_status::ready) {
            ClientLogger::BizInfo(L"Accounts", L"credential store slow: digest not read");
            continue;
        }
        const platform::TCredentialLookup found = future.get();
        // With any other result the digest from the file stays in place. The key is in the map
        // already, so the index adds no account.
        if (found.result == platform::CREDENTIAL_OK)
            m_accounts[key].m_passwordDigest = txt::convert_utf8_to_wcs_lenient(found.secret);
    }
}

// Writes the complete list each time, so the accounts in memory replace whatever the file held
// before.
void CAccountCache::SaveCacheToPersistence() {
    std::wstring text;
    xml::CXmlTextWriter writer(&text);
    writer.WriteStartElement(L"Accounts");
    // Picks the first key when none is set, for instance after the last used account was removed,
    // so the next start has an account to offer.
    if (m_lastLoginId.empty() && !m_accounts.empty()) m_lastLoginId = m_accounts.begin()->first;
    if (!m_lastLoginId.empty()) writer.WriteAttributeString(L"lastid", m_lastLoginId);
    for (const auto& [key, account] : m_accounts) {
        writer.WriteStartElement(L"Account");
        writer.WriteAttributeString(L"id", account.m_accountId);
        writer.WriteAttributeString(L"mobile", account.m_mobileNo);
        writer.WriteAttributeString(L"uri", account.m_serviceAddress);
        writer.WriteAttributeString(L"internalId", account.m_internalId);
        // The attribute is kept but left empty, as the digest belongs in the credential store. An
        // old file's digest thus leaves the XML with the first save and is handed to the store if
        // the password is to be remembered.
        writer.WriteAttributeString(L"password", L"");
        writer.WriteAttributeString(L"presence", txt::int_to_wcs(account.m_presence));
        writer.WriteAttributeString(L"autoLogin", account.m_autoLogin ? L"1" : L"0");
        writer.WriteAttributeString(L"remeberPassword", account.m_rememberPassword ? L"1" : L"0");
        writer.WriteAttributeString(L"idtype", txt::int_to_wcs(account.m_idType));
        writer.WriteEndElement();
    }
    writer.WriteEndElement();
    // Queued, never waited for: a keyring that shows a dialog holds only its own thread.
    for (const auto& [key, account] : m_accounts) {
        // An account that is not to be remembered, or has no digest, gets its store entry removed
        // instead, so switching the option off also clears what was kept before.
        if (account.m_rememberPassword && !account.m_passwordDigest.empty()) {
            platform::QueueStoreCredential(
                kDigestEntry, Key(key), txt::convert_wcs_to_utf8(account.m_passwordDigest),
                [](platform::ECredentialResult result) {
                    if (result != platform::CREDENTIAL_OK)
                        ClientLogger::BizInfo(L"Accounts",
                                              L"password not remembered: no credential store");
                });
        } else {
            platform::QueueRemoveCredential(kDigestEntry, Key(key));
        }
    }
    persistence::save_persistence_data(persistence::persistence_accounts, text);
}

void CAccountCache::SaveAccoutToCache(const TAccountData& account) {
    // Without this, saving would write a list holding just the new account and lose those still
    // waiting in the file.
    LoadCacheFromPersistence();
    const std::wstring key = GetAccountKey(account);
    if (key.empty()) return;
    m_lastLoginId = key;
    TAccountData& stored = m_accounts[key];
    // Replaces the whole entry, not just the changed members, so the caller has to pass complete
    // data.
    stored = account;
    if (!stored.m_internalId.empty() && !IsSafeInternalId(stored.m_internalId)) {
        stored.m_internalId.clear();
    }
    // An empty digest makes the save below remove the store's entry as well.
    if (!stored.m_rememberPassword) stored.m_passwordDigest.clear();
    SaveCacheToPersistence();
}

// The flags choose which of the user's files go; the account's entry and its digest go in any
// case. False means that the list is not loaded or the key is unknown, and then nothing is
// touched.
bool CAccountCache::RemoveAccountFromCache(const std::wstring& key, int flags) {
    if (!m_loaded) return false;
    auto it = m_accounts.find(key);
    if (it == m_accounts.end()) return false;
    // Copied because the map entry is erased further down.
    const std::wstring internalId = it->second.m_internalId;
    // Files are deleted just for an id that passes this check, since it becomes part of the paths.
    if (IsSafeInternalId(internalId)) {
        using namespace persistence;
        std::vector<int> categories;
        if (flags & REMOVE_ACCOUNT_HISTORY) categories.push_back(persistence_user_history);
        if (flags & REMOVE_ACCOUNT_CONTACTS) {
            categories.push_back(persistence_user_contacts);
            categories.push_back(persistence_user_contacts_info);
        }
        if (flags & REMOVE_ACCOUNT_SETTINGS) {
            for (int c : {persistence_user_configuration, persistence_user_setting,
                          persistence_user_extension, persistence_user_contacts_permission,
                          persistence_user_user_permissions, persistence_user_capability,
                          persistence_user_system_message}) {
                categories.push_back(c);
            }
        }
        // Added whatever the flags say, and last, so it is reached after the chosen categories
        // have gone.
        categories.push_back(persistence_user_userinfo);
        bool ok = true;
        for (int category : categories) {
            const std::wstring path = get_persistence_user_file_path(category, internalId);
            if (path.empty()) continue;
            // The first refusal ends the deletion and, through ok, also keeps the folder. The
            // account is still taken off the list and the method still returns true.
            if (!(ok = RemovePath(NativePath(path + kDataFileSuffix)))) break;
        }
        constexpr int kAll =
            REMOVE_ACCOUNT_HISTORY | REMOVE_ACCOUNT_CONTACTS | REMOVE_ACCOUNT_SETTINGS;
        // All three flag bits must be set: history and contacts alone leave the settings files, so
        // the folder is still needed.
        if (ok && (flags & kAll) == kAll) {
            const std::wstring folder = get_appdata_user_path(internalId);
            std::error_code error;
            const auto native = NativePath(folder);
            // Files that are not in the categories above keep the folder alive, because just an
            // empty one is removed.
            if (!folder.empty() && std::filesystem::is_directory(native, error) &&
                std::filesystem::is_empty(native, error) && !error) {
                RemovePath(native);
            } else if (error) {
                ClientLogger::BizInfo(L"RemoveAccountFromCache", txt::int_to_wcs(error.value()));
            }
        }
    }
    // Otherwise the saved file would name an account that is no longer in it; the save below then
    // picks another.
    if (key == m_lastLoginId) m_lastLoginId.clear();
    m_accounts.erase(it);
    // The save walks the remaining accounts and would not reach this one's digest, so it is
    // removed here.
    platform::QueueRemoveCredential(kDigestEntry, Key(key));
    SaveCacheToPersistence();
    return true;
}

// Searches memory alone and does not trigger a load. On false the caller's account is left
// unchanged.
bool CAccountCache::TryGetLoginAccountCache(const std::wstring& key, TAccountData& account) const {
    auto it = m_accounts.find(key);
    if (it == m_accounts.end()) return false;
    account = it->second;
    return true;
}

void CAccountCache::UnloadCache() {
    // Accounts stored before any file was read are in memory too: all of them go.
    m_accounts.clear();
    m_lastLoginId.clear();
    // Lets the next load read the file again. Nothing is saved here, so changes not yet written
    // are gone.
    m_loaded = false;
}

}  // namespace qzbiz
