/*
 * Reads the stored accounts through an account store and keeps them in one list, with the default
 * account, if there is one, at the front. updateAccount refills the list and the getters hand out
 * pointers into it, so an element pointer must not be used after a refill, a clear or a dispose.
 * CQzAccountStore copies the client library's C structures into Qt values before freeing them.
 */
#include "Classes/LoginWindow/IMAccountHandler.h"

#include "Classes/Adapter/QzAdapter.h"
#include "qzlib/QzAccountStore.h"

namespace {
QString W(const wchar_t* s) { return s ? QString::fromWCharArray(s) : QString(); }
}  // namespace

// A failed query gives nullopt, while a store without accounts gives an empty list; updateAccount
// ends with an empty list in both cases.
std::optional<IAccountStore::TList> CQzAccountStore::query() {
    _QzAccountPersistenceList* list = QzQueryAccountsPersistence();
    if (!list) return std::nullopt;
    TList out;
    out.lastLoginId = W(list->lastLoginId);
    for (int32_t i = 0; i < list->count; ++i) {
        const _QzAccountPersistenceData& d = list->accounts[i];
        IMAccountData a;
        a.accountType = d.account.idType;
        // Type 2 takes the mobile number, any other type the account id; the portrait lookup below
        // uses the same string.
        a.accountID = W(d.account.idType == 2 ? d.account.mobileNo : d.account.accountId);
        a.internalID = W(d.account.internalId);
        a.password = W(d.account.passwordDigest);
        // W makes an empty but non-null QString from an empty C string; this keeps the rule that a
        // missing digest is null.
        if (a.password.isEmpty()) a.password = QString();
        a.presenceValue = d.account.presence;
        a.autoLogin = d.autoLogin;
        a.rememberPassword = d.rememberPassword;
        const std::wstring id = a.accountID.toStdWString();
        if (_QzPortrait* p = QzQueryAccountPortrait(id.c_str())) {
            // The bytes are decoded into the image here, so the portrait can be freed next; bytes
            // that do not decode leave the image null.
            a.portraitImage.loadFromData(reinterpret_cast<const uchar*>(p->image.bytes),
                                         static_cast<int>(p->image.count));
            QzFreeAccountPortrait(p);
        }
        out.accounts.push_back(std::move(a));
    }
    QzFreeAccountsPersistence(list);
    return out;
}

bool CQzAccountStore::remove(const QString& accountID) {
    const std::wstring id = accountID.toStdWString();
    return QzRemoveFromAccountsPersistence(id.c_str(), 0) == QZ_OK;
}

bool CQzAccountStore::save(bool rememberPassword, bool autoLogin) {
    // The library takes autoLogin first, the reverse of this method's parameters; both are bool,
    // so a swap would compile unnoticed.
    return QzSaveAccountsPersistence(qzadapter::get_agent_handle(), autoLogin, rememberPassword) ==
           QZ_OK;
}

IMAccountHandler* IMAccountHandler::getAccountHandler() {
    static IMAccountHandler handler;
    return &handler;
}

IAccountStore* IMAccountHandler::store() {
    static CQzAccountStore real;
    return m_store ? m_store : &real;
}

void IMAccountHandler::updateAccount() {
    // The vector is created once and then refilled, so a pointer from getAccountArray stays good
    // until disposeAccountHandler.
    if (!m_accounts) m_accounts = std::make_unique<std::vector<IMAccountData>>();
    m_accounts->clear();
    m_hasDefault = false;
    auto list = store()->query();
    if (!list) return;
    for (auto& a : list->accounts) {
        // Stored A, B, C with last id B become B, A, C. Only the first match moves to the front; a
        // repeated id stays in stored order.
        if (!list->lastLoginId.isEmpty() && a.accountID == list->lastLoginId && !m_hasDefault) {
            m_accounts->insert(m_accounts->begin(), a);
            m_hasDefault = true;
        } else {
            m_accounts->push_back(a);
        }
    }
}

const IMAccountData* IMAccountHandler::getDefaultAccountData() const {
    return m_hasDefault && m_accounts && !m_accounts->empty() ? &m_accounts->front() : nullptr;
}

const IMAccountData* IMAccountHandler::getAccountDataByAccountID(const QString& id) const {
    if (!m_accounts) return nullptr;
    for (const auto& a : *m_accounts)
        if (a.accountID == id) return &a;
    return nullptr;
}

void IMAccountHandler::removeAccountData(const QString& id) {
    // When the store refuses the removal, the list keeps its old content.
    if (store()->remove(id)) updateAccount();
}

void IMAccountHandler::saveAccountData(bool rememberPassword, bool autoLogin) {
    store()->save(rememberPassword, autoLogin);
}

void IMAccountHandler::clearAccountDataArray() {
    // Only the elements go; the vector itself stays for holders of its pointer, unlike in
    // disposeAccountHandler.
    if (m_accounts) m_accounts->clear();
    m_hasDefault = false;
}

void IMAccountHandler::disposeAccountHandler() {
    m_accounts.reset();
    m_hasDefault = false;
}
