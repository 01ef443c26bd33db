// The in-place editor of the profile windows (a buddy's local name, the own nickname and mood
// phrase): it shows its value as a label; a click on an enabled view turns it into an edit
// field, and Return or a click anywhere else in the same window ends the edit, stores the
// field's text as the value and tells the owner. The owner decides what the value means, so it
// is also told on clicks elsewhere when nothing was edited and must compare before acting.
// The field takes at most maxInputLength bytes of GB 18030 text (typed or pasted text that
// would go beyond it is cut). Main thread.
#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>
#include <functional>
#include <memory>

#include "Classes/Utility/IMFormatter.h"

class IMFormattedTextField;

class IMInputView : public QWidget {
public:
    explicit IMInputView(QWidget* parent = nullptr);
    ~IMInputView() override;

    void setTitle(const QString& title);
    QString title() const { return m_title.isNull() ? QString("") : m_title; }
    void setPlaceholder(const QString& text);
    void setTitleColor(const QColor& color);
    void setTitleFont(const QFont& font);
    void setHoverBackgroundColor(const QColor& color) { m_hover = color; }
    void setCornerRadius(qreal radius) { m_radius = radius; }
    void setMarginOffset(int margin);
    void setMaxInputLength(int bytes);
    int maxInputLength() const { return m_formatter.maxLength; }
    void setIsEnable(bool enable);
    bool isEnable() const { return m_enabled; }
    bool isEditing() const;
    // Called after the new value is stored in title().
    void setDelegate(std::function<void(IMInputView*)> didEndEditing) {
        m_didEnd = std::move(didEndEditing);
    }
    IMFormattedTextField* inputTextField() const { return m_field; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void startEditing();
    void endEditing();
    void showTitle();

    IMFormattedTextField* m_field = nullptr;
    IMFormatter m_formatter;
    QString m_title;
    QColor m_titleColor, m_hover;
    qreal m_radius = 0;
    int m_margin = 0;
    bool m_enabled = true, m_isHover = false;
    quint64 m_lastPress = ~quint64(0);
    std::function<void(IMInputView*)> m_didEnd;
};
