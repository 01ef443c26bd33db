/*
 * Turns the account store's records into a list of owned IMAccountData objects. updateAccount()
 * empties the list and getSavedAccount() refills it, with the last used account at the front and
 * m_hasDefault telling whether one was found. The lookups hand out plain pointers into the list,
 * which dangle once it is cleared or reloaded.
 */
#include "Classes/Controller/IMAccountHandler.h"

void IMAccountData::setAccountData(const TStoredAccount& a, const QImage& portrait) {
    // Type 1 signs in with the service number; other types, such as 2, with the mobile number.
    accountID = a.idType == 1 ? a.accountId : a.mobileNo;
    internalID = a.internalId;
    password = a.passwordDigest;
    autoLogin = a.autoLogin;
    presenceValue = a.presence;
    rememberPassword = a.rememberPassword;
    accountType = a.idType;
    portraitImage = portrait;
}

IMAccountHandler* IMAccountHandler::getAccountHandler() {
    static IMAccountHandler handler;
    return &handler;
}

void IMAccountHandler::updateAccount() {
    if (!m_accounts) m_accounts = std::make_unique<std::vector<std::unique_ptr<IMAccountData>>>();
    m_accounts->clear();
    getSavedAccount();
}

void IMAccountHandler::getSavedAccount() {
    m_hasDefault = false;
    if (!m_store) return;
    auto stored = m_store->accounts();
    if (!stored) return;
    // The loop below appends, so a reload has to go through updateAccount(), which clears first.
    if (!m_accounts) m_accounts = std::make_unique<std::vector<std::unique_ptr<IMAccountData>>>();
    const QString& last = stored->second;
    for (const TStoredAccount& a : stored->first) {
        auto data = std::make_unique<IMAccountData>();
        const QString id = a.idType == 1 ? a.accountId : a.mobileNo;
        data->setAccountData(a, m_store->portrait(a.accountId));
        // The first match goes to the front and the rest keep the store's order: A, B, C with last
        // id C becomes C, A, B.
        if (!last.isEmpty() && last == id && !m_hasDefault) {
            m_hasDefault = true;
            m_accounts->insert(m_accounts->begin(), std::move(data));
        } else {
            m_accounts->push_back(std::move(data));
        }
    }
}

IMAccountData* IMAccountHandler::getDefaultAccountData() const {
    // The flag alone is not enough: disposeAccountHandler() drops the list without resetting it.
    return (m_hasDefault && m_accounts && !m_accounts->empty()) ? m_accounts->front().get()
                                                                : nullptr;
}

IMAccountData* IMAccountHandler::getAccountDataByAccountID(const QString& id) const {
    if (id.isNull() || !m_accounts) return nullptr;
    for (const auto& a : *m_accounts)
        if (a->accountID == id) return a.get();
    return nullptr;
}

IMAccountData* IMAccountHandler::getAccountDataContainAccountID(const QString& prefix) const {
    if (prefix.isEmpty() || !m_accounts) return nullptr;
    for (const auto& a : *m_accounts)
        if (a->accountID.startsWith(prefix)) return a.get();
    return nullptr;
}

void IMAccountHandler::clearAccountDataArray() {
    if (m_accounts) m_accounts->clear();
    m_hasDefault = false;
}

void IMAccountHandler::removeAccountData(const QString& id) {
    if (m_store) m_store->remove(id);
    updateAccount();
}

int IMAccountHandler::saveAccountData(bool rememberPassword, bool autoLogin) {
    // The store takes the two flags in the opposite order; both are bool, so a mix-up would still
    // compile.
    return m_store ? m_store->saveSignedIn(autoLogin, rememberPassword) : -1;
}
