// The accounts kept on this machine: listed by the login window, looked up by
// the sign-in, written back in full to "Accounts.dat" after every change.
//
// Contract:
// - One cache per process, owned by the framework; main thread only, no locks.
// - The file never holds a password digest: a remembered digest lives in the
//   platform's credential store under the account's key and nowhere else
//   (its "password" attribute is read from old files, never written). Where
//   the store is unavailable the account is kept without a digest.
// - The store is never waited on for a write: stores and removals are queued
//   to its own thread (platform/CredentialStore.h) and land in call order. A
//   load waits at most a few seconds for the digests; a store held longer (a
//   keyring's unlock dialog) leaves those accounts without one for the run.
// - An internal id read from the file names the user's folder only when it is
//   a plain id (IsSafeInternalId); any other id is dropped on reading, so the
//   cache never reads, writes or deletes outside the cache folder.
// - Lookups see only what an earlier load or store brought into memory.
#pragma once

#include <map>
#include <string>

#include "qzbiz/login/AccountData.h"

namespace qzbiz {

// Bits of RemoveAccountFromCache's flags: which per-user files go with the
// account ("_UserInfo.dat" always goes).
enum ERemoveAccountFlags {
    REMOVE_ACCOUNT_HISTORY = 2,   // "_History.dat"
    REMOVE_ACCOUNT_CONTACTS = 4,  // "_Contacts.dat", "_ContactsInfo.dat"
    REMOVE_ACCOUNT_SETTINGS = 8,  // configuration, settings, permissions, capabilities, ...
};

class CAccountCache {
public:
    using AccountMap = std::map<std::wstring, TAccountData>;

    // The credential-store entry under which remembered digests are filed,
    // with the account key as the store's account.
    static constexpr const char* kDigestEntry = "account-digest";

    CAccountCache() = default;
    CAccountCache(const CAccountCache&) = delete;
    CAccountCache& operator=(const CAccountCache&) = delete;

    // The mobile number for id type 2, otherwise the account id.
    static const std::wstring& GetAccountKey(const TAccountData& account);

    // Reads "Accounts.dat" unless loaded; a missing file or one whose first
    // element is not "Accounts" leaves the cache not loaded.
    void LoadCacheFromPersistence();
    void SaveCacheToPersistence();
    // Stores or replaces one account (not one with an empty key), makes it
    // the last one, and saves.
    void SaveAccoutToCache(const TAccountData& account);
    // False when not loaded or the key is unknown.
    bool RemoveAccountFromCache(const std::wstring& key, int flags);
    bool TryGetLoginAccountCache(const std::wstring& key, TAccountData& account) const;
    const AccountMap& GetLoginAccountsCache() const { return m_accounts; }
    const std::wstring& GetLastLoginId() const { return m_lastLoginId; }
    bool IsCacheLoaded() const { return m_loaded; }
    // Forgets every account, loaded or stored, and the last one: the next load reads the
    // file afresh.
    void UnloadCache();

private:
    AccountMap m_accounts;
    std::wstring m_lastLoginId;
    bool m_loaded = false;
};

}  // namespace qzbiz
