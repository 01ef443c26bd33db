// The level of a profile: the level's icons (cup 27, gold 9, silver 3, bronze 1, the most
// valuable first) in image views tagged 1001, 1002, ... and, for a level of 0 or less, a
// text in their place; the tool tip names the level. Both profile windows show it. Main thread.
#pragma once

#include <QLabel>
#include <QWidget>

class IMLevelView : public QWidget {
public:
    explicit IMLevelView(const QColor& textColor, QWidget* parent = nullptr);
    void updateLevelControlWithLevel(int level);
    // The image names of the icons shown, in order.
    QStringList shownIcons() const;
    QLabel* newBuddyLevelTextField() const { return m_text; }
    QWidget* iconView() const { return m_icons; }

private:
    QWidget* m_icons = nullptr;
    QLabel* m_text = nullptr;
};
