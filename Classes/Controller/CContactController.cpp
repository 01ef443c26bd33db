#include "Classes/Controller/CContactController.h"

#include <algorithm>

CContactController::ContactView* CContactController::FindView(IContactSubscriber* view) {
    for (auto& v : m_views)
        if (v.view == view) return &v;
    return nullptr;
}

void CContactController::RegisterView(IContactSubscriber* view, bool paused) {
    m_views.push_back({view, paused, {}, {}});
    NoticeGroupChange(IContactSubscriber::added, 0, kAllBits, view);
    NoticeContactChange(IContactSubscriber::added, 0, kAllBits, view);
    FireChange();
}

void CContactController::UnregisterView(IContactSubscriber* view) {
    m_views.erase(std::remove_if(m_views.begin(), m_views.end(),
                                 [view](const ContactView& v) { return v.view == view; }),
                  m_views.end());
}

void CContactController::PauseView(IContactSubscriber* view) {
    if (!view) {
        m_paused = true;
    } else if (ContactView* v = FindView(view)) {
        v->paused = true;
    }
}

void CContactController::ResumeView(IContactSubscriber* view) {
    if (!view) {
        m_paused = false;
    } else if (ContactView* v = FindView(view)) {
        v->paused = false;
    }
}

void CContactController::Notice(std::vector<Change>& global, std::list<THeld>* held,
                                Change change) {
    if (!held) {
        for (Change& c : global)
            if (c.kind == change.kind && c.id == change.id) {
                c.mask |= change.mask;
                return;
            }
        global.push_back(change);
        return;
    }
    for (THeld& h : *held)
        if (h.change.kind == change.kind && h.change.id == change.id) {
            h.change.mask |= change.mask;
            h.position = global.size();
            return;
        }
    held->push_back({global.size(), change});
}

void CContactController::NoticeContactChange(IContactSubscriber::et_chane_type kind, int id,
                                             uint32_t mask, IContactSubscriber* view) {
    ContactView* v = view ? FindView(view) : nullptr;
    if (view && !v) return;
    Notice(m_contacts, v ? &v->contacts : nullptr, {kind, id, mask});
}

void CContactController::NoticeGroupChange(IContactSubscriber::et_chane_type kind, int id,
                                           uint32_t mask, IContactSubscriber* view) {
    ContactView* v = view ? FindView(view) : nullptr;
    if (view && !v) return;
    Notice(m_groups, v ? &v->groups : nullptr, {kind, id, mask});
}

std::vector<CContactController::Change> CContactController::Prepare(
    const std::vector<Change>& global, std::list<THeld>& held) {
    std::vector<Change> merged = global;
    for (auto it = held.begin(); it != held.end(); ++it) {
        const size_t at = std::min(it->position, merged.size());
        merged.insert(merged.begin() + static_cast<long>(at), it->change);
        // Every later held change at or after the insertion point moves one place up.
        for (auto later = std::next(it); later != held.end(); ++later)
            if (later->position >= at) ++later->position;
    }
    return merged;
}

void CContactController::Fire(bool contacts) {
    if (m_paused) return;
    std::vector<Change>& global = contacts ? m_contacts : m_groups;
    for (size_t i = 0; i < m_views.size(); ++i) {
        ContactView& v = m_views[i];
        std::list<THeld>& held = contacts ? v.contacts : v.groups;
        std::vector<Change> merged = Prepare(global, held);
        held.clear();
        if (v.paused) {
            // Held at the head of the next fire (position 0 of a list noted afresh).
            if (merged.size() < 100) {
                for (const Change& c : merged) Notice(global, &held, c);
            } else {
                Notice(global, &held, {IContactSubscriber::added, 0, kAllBits});
            }
            continue;
        }
        if (merged.empty()) continue;
        IContactSubscriber* view = v.view;
        contacts ? view->OnContactChange(merged) : view->OnGroupChange(merged);
    }
    global.clear();
}

void CContactController::FireContactChange() { Fire(true); }
void CContactController::FireGroupChange() { Fire(false); }
