#include "Classes/Model/CPortraitController.h"

#include <QBuffer>
#include <QImage>
#include <algorithm>

#include "Classes/Adapter/QzAdapter.h"
#include "Classes/CustomControl/IMImages.h"
#include "qzlib/QzAccount.h"
#include "qzlib/QzContact.h"

namespace {
std::optional<Portrait_Info> Copy(_QzPortrait* p, void (*release)(_QzPortrait*)) {
    if (!p) return std::nullopt;
    Portrait_Info info{p->image.bytes && p->image.count
                           ? QByteArray(reinterpret_cast<const char*>(p->image.bytes),
                                        static_cast<int>(p->image.count))
                           : QByteArray(),
                       p->crc};
    release(p);
    return info;
}

// The client interface's portraits for the current agent.
class CQzPortraitCore : public IPortraitCore {
public:
    std::optional<Portrait_Info> userPortrait() override {
        return Copy(QzGetUserPortrait(qzadapter::get_agent_handle()), &QzFreeUserPortrait);
    }
    std::optional<Portrait_Info> contactPortrait(int handle) override {
        return Copy(QzGetContactPortrait(qzadapter::get_agent_handle(), handle),
                    &QzFreeContactPortrait);
    }
};

// Encoded once: every contact without a portrait gets these bytes, and a large list asks for
// them thousands of times.
QByteArray DefaultAvatar() {
    static const QByteArray png = [] {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        IMImages::image("avatar_default").toImage().save(&buffer, "PNG");
        return bytes;
    }();
    return png;
}
}  // namespace

CPortraitController* CPortraitController::GetInstance() {
    static CPortraitController controller;
    return &controller;
}

void CPortraitController::Reset() {
    m_user.clear();
    m_contacts.clear();
    m_connections.clear();
}

IPortraitCore* CPortraitController::core() {
    static CQzPortraitCore program;
    return m_core ? m_core : &program;
}

Portrait_Info CPortraitController::Fill(std::optional<Portrait_Info> record) {
    if (record && record->checksum != 0) return *record;
    return {m_avatar ? m_avatar() : DefaultAvatar(), 0};
}

CPortraitController::Connection CPortraitController::Next(QObject* context, bool user) {
    const Connection id = ++m_next;
    if (context)
        QObject::connect(context, &QObject::destroyed, [id, user] {
            CPortraitController* c = GetInstance();
            user ? c->StopLoadUserPortrait(id) : c->StopLoadContactPortrait(id);
        });
    return id;
}

bool CPortraitController::StartLoadUserPortrait(Portrait_Info& info) {
    info = Fill(core()->userPortrait());
    return true;
}

bool CPortraitController::StartLoadUserPortrait(Portrait_Info& info, UserSlot slot,
                                                Connection* connection, QObject* context) {
    const Connection id = Next(context, true);
    m_user[id] = std::move(slot);
    if (connection) *connection = id;
    return StartLoadUserPortrait(info);
}

void CPortraitController::StopLoadUserPortrait(Connection connection) { m_user.erase(connection); }

bool CPortraitController::StartLoadContactPortrait(int handle, Portrait_Info& info) {
    info = Fill(core()->contactPortrait(handle));
    return true;
}

bool CPortraitController::StartLoadContactPortrait(int handle, Portrait_Info& info,
                                                   ContactSlot slot, Connection* connection,
                                                   QObject* context) {
    std::shared_ptr<TContactSignal> signal;
    for (const auto& s : m_contacts)
        if (!s->owned && s->contacts.count(handle)) {
            signal = s;
            break;
        }
    if (!signal) {
        signal = std::make_shared<TContactSignal>();
        signal->contacts.insert(handle);
        m_contacts.push_back(signal);
    }
    const Connection id = Next(context, false);
    signal->slots[id] = std::move(slot);
    m_connections[id] = signal;
    if (connection) *connection = id;
    return StartLoadContactPortrait(handle, info);
}

void CPortraitController::StopLoadContactPortrait(Connection connection) {
    const auto it = m_connections.find(connection);
    if (it == m_connections.end()) return;
    std::shared_ptr<TContactSignal> signal = it->second;
    signal->slots.erase(connection);
    m_connections.erase(it);
    if (signal->slots.empty())
        m_contacts.erase(std::remove(m_contacts.begin(), m_contacts.end(), signal),
                         m_contacts.end());
}

CPortraitController::Connection CPortraitController::WatchContactPortraits(std::set<int> handles,
                                                                           ContactSlot slot,
                                                                           QObject* context) {
    auto signal = std::make_shared<TContactSignal>();
    signal->contacts = std::move(handles);
    signal->owned = true;
    m_contacts.push_back(signal);
    const Connection id = Next(context, false);
    signal->slots[id] = std::move(slot);
    m_connections[id] = signal;
    return id;
}

bool CPortraitController::SetCareContacts(Connection connection, std::set<int> handles) {
    const auto it = m_connections.find(connection);
    if (it == m_connections.end() || !it->second->owned) return false;
    it->second->contacts = std::move(handles);
    return true;
}

std::vector<CPortraitController::ContactSlot> CPortraitController::Watchers(int handle) const {
    // Copied: a subscriber may end subscriptions (its own window closing) while it runs.
    std::vector<ContactSlot> out;
    for (const auto& s : m_contacts)
        if (s->contacts.count(handle))
            for (const auto& [id, slot] : s->slots) out.push_back(slot);
    return out;
}

void CPortraitController::OnUserPortraitReceivedSignal(const Portrait_Info& portrait) {
    std::vector<UserSlot> slots;
    for (const auto& [id, slot] : m_user) slots.push_back(slot);
    for (const auto& slot : slots) slot(portrait);
}

void CPortraitController::OnContactPortraitReceivedSignal(int handle,
                                                          const Portrait_Info& portrait) {
    if (portrait.bytes.isEmpty()) return;
    for (const auto& slot : Watchers(handle)) slot(handle, portrait);
}

void CPortraitController::OnContactsInfoChangedSignal(
    const std::vector<std::pair<int, uint32_t>>& changes) {
    for (const auto& [handle, mask] : changes) {
        if (!(mask & 2)) continue;
        const auto watchers = Watchers(handle);
        if (watchers.empty()) continue;
        const auto portrait = core()->contactPortrait(handle);
        if (!portrait || portrait->bytes.isEmpty()) continue;
        for (const auto& slot : watchers) slot(handle, *portrait);
    }
}

size_t CPortraitController::subscriptionCount() const {
    return m_user.size() + m_connections.size();
}
