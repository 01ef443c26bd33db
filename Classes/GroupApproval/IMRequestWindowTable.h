// The table in which each group request controller keeps its windows by text key.
//
// Contract: main thread only. The table owns its windows. Forgetting a window hides it and
// leaves its destruction to the event loop, because a window usually asks to be forgotten from
// inside its own close event or button click.
#pragma once

#include <QString>
#include <map>
#include <memory>

template <typename TWindow>
class TRequestWindowTable {
public:
    TWindow* find(const QString& key) const {
        const auto it = m_windows.find(key);
        return it == m_windows.end() ? nullptr : it->second.get();
    }
    // The window under the key; `make` builds it when there is none.
    template <typename TMake>
    TWindow* findOrMake(const QString& key, TMake make) {
        auto& slot = m_windows[key];
        if (!slot) slot = make();
        return slot.get();
    }
    void forget(const QString& key) {
        const auto it = m_windows.find(key);
        if (it == m_windows.end()) return;
        TWindow* window = it->second.release();
        m_windows.erase(it);
        window->hide();
        window->deleteLater();
    }
    void forgetAll() {
        auto windows = std::move(m_windows);
        m_windows.clear();
        for (auto& [key, window] : windows) {
            window->hide();
            window.release()->deleteLater();
        }
    }
    size_t size() const { return m_windows.size(); }

private:
    std::map<QString, std::unique_ptr<TWindow>> m_windows;
};
