// The login window's list of stored accounts: read from the core's account store with their
// portraits, the last account used first, found by id or by the beginning of an id. Single
// instance, main thread. The store itself is reached through IAccountStore (the client
// interface in the program, a table in tests).
#pragma once

#include <QImage>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

struct TStoredAccount {
    QString accountId, mobileNo, internalId, passwordDigest;
    int idType = 1;  // 1 service number, 2 mobile number
    int presence = 0;
    bool autoLogin = false, rememberPassword = false;
};

class IAccountStore {
public:
    virtual ~IAccountStore() = default;
    // The stored accounts in the store's order and the last login id; nothing when none.
    virtual std::optional<std::pair<std::vector<TStoredAccount>, QString>> accounts() = 0;
    virtual QImage portrait(const QString& accountId) = 0;
    virtual int remove(const QString& accountId) = 0;
    virtual int saveSignedIn(bool autoLogin, bool rememberPassword) = 0;
};

class IMAccountData {
public:
    void setAccountData(const TStoredAccount& account, const QImage& portrait);
    QString accountID, internalID, password;
    bool autoLogin = false, rememberPassword = false;
    int presenceValue = 0, accountType = 1;
    QImage portraitImage;
};

class IMAccountHandler {
public:
    static IMAccountHandler* getAccountHandler();
    void setStore(IAccountStore* store) { m_store = store; }

    void updateAccount();
    void getSavedAccount();
    const std::vector<std::unique_ptr<IMAccountData>>* getAccountArray() const {
        return m_accounts.get();
    }
    int getAccountCount() const { return m_accounts ? static_cast<int>(m_accounts->size()) : 0; }
    IMAccountData* getDefaultAccountData() const;
    IMAccountData* getAccountDataByAccountID(const QString& id) const;
    IMAccountData* getAccountDataContainAccountID(const QString& prefix) const;
    void clearAccountDataArray();
    void removeAccountData(const QString& id);
    int saveAccountData(bool rememberPassword, bool autoLogin);
    void disposeAccountHandler() { m_accounts.reset(); }
    bool hasDefaultAccount() const { return m_hasDefault; }

private:
    IAccountStore* m_store = nullptr;
    std::unique_ptr<std::vector<std::unique_ptr<IMAccountData>>> m_accounts;
    bool m_hasDefault = false;
};
