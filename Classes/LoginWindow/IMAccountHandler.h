// The stored accounts of earlier sign-ins as the login window sees them: one IMAccountData
// per account, the last-used one first (then it is the default account), the others in
// stored order. The accounts are read through an IAccountStore: the client interface's
// account store in the program, a table in the tests. Main thread; one instance.
#pragma once

#include <QImage>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

struct IMAccountData {
    QString accountID;  // the account id for id type 1, the mobile number for id type 2
    int accountType = 1;
    QString internalID;
    QString password;  // the stored digest; null when none
    int presenceValue = 400;
    bool autoLogin = false;
    bool rememberPassword = false;
    QImage portraitImage;  // the saved portrait, else null (the window shows its default)
};

class IAccountStore {
public:
    virtual ~IAccountStore() = default;
    struct TList {
        std::vector<IMAccountData> accounts;
        QString lastLoginId;
    };
    virtual std::optional<TList> query() = 0;
    virtual bool remove(const QString& accountID) = 0;
    virtual bool save(bool rememberPassword, bool autoLogin) = 0;
};

// The store of the client interface (for the adapter's current agent when saving).
class CQzAccountStore : public IAccountStore {
public:
    std::optional<TList> query() override;
    bool remove(const QString& accountID) override;
    bool save(bool rememberPassword, bool autoLogin) override;
};

class IMAccountHandler {
public:
    static IMAccountHandler* getAccountHandler();
    // Tests and the program choose the store; the handler does not own it.
    void setStore(IAccountStore* store) { m_store = store; }

    void updateAccount();
    // The list, refilled in place; null before the first read and after disposeAccountHandler.
    std::vector<IMAccountData>* getAccountArray() { return m_accounts.get(); }
    const IMAccountData* getDefaultAccountData() const;
    const IMAccountData* getAccountDataByAccountID(const QString& id) const;
    void removeAccountData(const QString& id);
    void saveAccountData(bool rememberPassword, bool autoLogin);
    void clearAccountDataArray();
    void disposeAccountHandler();

private:
    IMAccountHandler() = default;
    IAccountStore* store();
    IAccountStore* m_store = nullptr;
    std::unique_ptr<std::vector<IMAccountData>> m_accounts;
    bool m_hasDefault = false;
};
