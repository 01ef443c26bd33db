/*
 * Implements the dialog's address and membership queries and the conversation's dialog map. A
 * dialog reaches its conversation through a weak pointer, while the conversation owns its dialogs
 * by handle.
 */
#include "qzbiz/message/ImConversation.h"

#include "qzbiz/core/Contact.h"
#include "qzbiz/core/OrvUri.h"
#include "qzprotocol/PelqStack.h"

namespace qzbiz {

CImDialog::CImDialog(int handle, const std::shared_ptr<CImConversation>& owner)
    : m_owner(owner), m_handle(handle) {}

CImDialog::~CImDialog() = default;

void CImDialog::SetCsAgent(std::shared_ptr<qzprotocol::pelq::CPelqUserAgent> agent) {
    m_csAgent = std::move(agent);
}

int CImDialog::GetCallID() const {
    // The lock keeps the conversation alive for the length of the call.
    auto owner = m_owner.lock();
    return owner ? owner->GetCallID() : 0;
}

bool CImDialog::UseCSServer() const {
    return m_status != DIALOG_STATUS_IDLE && m_status != DIALOG_STATUS_CLOSED && m_csAgent &&
           m_csAgent->IsConnected();
}

std::wstring CImDialog::GetReceiverUri() const {
    if (!m_csAgent) return m_receiveUri;
    // With an agent set, only a sole participant is addressed directly; none or several give an
    // empty text.
    if (m_participants.size() == 1) return m_participants.front()->GetUri()->GetRaw();
    return std::wstring();
}

bool CImDialog::Contains(const std::wstring& rawUri) const {
    for (const auto& p : m_participants)
        if (p->GetUri()->GetRaw() == rawUri) return true;
    return false;
}

bool CImDialog::Contains(const std::shared_ptr<CContact>& contact) const {
    return contact && Contains(contact->GetUri()->GetRaw());
}

bool CImDialog::IsTempGroup() const {
    return m_receiveUri.rfind(L"SIP:TG", 0) == 0 || m_receiveUri.rfind(L"sip:TG", 0) == 0;
}

std::shared_ptr<CImDialog> CImConversation::GetCurrentDialog() const {
    // The map is ordered by handle, so begin() is the smallest.
    return m_dialogs.empty() ? nullptr : m_dialogs.begin()->second;
}

void CImConversation::AddDialog(const std::shared_ptr<CImDialog>& dialog) {
    // emplace leaves an existing entry untouched, so a second dialog with the same handle is
    // dropped.
    if (dialog) m_dialogs.emplace(dialog->GetHandle(), dialog);
}

std::shared_ptr<CImDialog> CImConversation::GetDialog(int handle) const {
    auto it = m_dialogs.find(handle);
    return it == m_dialogs.end() ? nullptr : it->second;
}

int wcsicmp(const std::wstring& a, const std::wstring& b) {
    auto fold = [](wchar_t c) -> long { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; };
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const long d = fold(a[i]) - fold(b[i]);
        if (d) return d < 0 ? -1 : 1;
    }
    // When one text is the start of the other, the shorter sorts first: "ab" against "ABC" gives
    // -1.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace qzbiz
