// The in-place editor of the profile windows (a buddy's local name, the own nickname and mood
// phrase): it shows its value as a label; a click on an enabled view turns it into an edit
// field, and Return or a click anywhere else in the same window ends the edit, stores the
// field's text as the value and tells the owner. The owner decides what the value means, so it
// is also told on clicks elsewhere when nothing was edited and must compare before acting.
// Tab to another control of the window ends the edit like a click there; Esc drops it. Tab
// also reaches the showing view, which then draws the focus ring, and Return starts the edit.
// The field takes at most maxInputLength bytes of GB 18030 text (typed or pasted text that
// would go beyond it is cut). While showing, the view draws the value itself, laid out by its
// line-break mode and alignment, and fills its rounded bounds with the hover colour under the
// mouse, the sign that a click edits it; a disabled view does neither. Main thread.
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
    QString placeholder() const { return m_placeholder; }
    void setTitleColor(const QColor& color);
    void setTitleFont(const QFont& font);
    void setHoverBackgroundColor(const QColor& color);
    QColor hoverBackgroundColor() const { return m_hover; }
    void setCornerRadius(qreal radius);
    void setMarginOffset(int margin);
    // The limit in GB 18030 bytes; a positive one also turns the limit on.
    void setMaxInputLength(int bytes);
    int maxInputLength() const { return m_formatter.maxLength; }
    void setHasMaxInputLength(bool has) { m_formatter.isHaveLengthLimit = has; }
    bool hasMaxInputLength() const { return m_formatter.isHaveLengthLimit; }
    // How a value too long for one line shows: 0 wrapped at words, 1 at characters (the
    // default), 2 clipped (the field scrolls while editing), 3, 4, 5 cut at the head, the tail
    // or the middle with an ellipsis.
    void setLineBreakMode(unsigned mode);
    unsigned lineBreakMode() const { return m_lineBreakMode; }
    // 0 left (the default), 1 right, 2 centred, 3 justified, 4 natural (left).
    void setTextAlignment(unsigned alignment);
    unsigned textAlignment() const { return m_textAlignment; }
    Qt::Alignment qtAlignment() const;
    // Kept for the owner; the field's edit look is its own.
    void setBezelStyle(int style) { m_bezelStyle = style; }
    int bezelStyle() const { return m_bezelStyle; }
    void setIsEnable(bool enable);
    bool isEnable() const { return m_enabled; }
    bool isEditing() const;
    bool isHover() const { return m_isHover; }
    // Whether the hover colour is drawn now (showing, enabled, the mouse over the view).
    bool drawsHoverBackground() const;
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
    void cancelEditing();
    void showTitle();
    void applyFieldLook();

    IMFormattedTextField* m_field = nullptr;
    IMFormatter m_formatter;
    QString m_title, m_placeholder;
    QColor m_titleColor, m_hover;
    QFont m_titleFont;
    bool m_hasTitleFont = false;
    qreal m_radius = 0;
    int m_margin = 0;
    unsigned m_lineBreakMode = 1, m_textAlignment = 0;
    int m_bezelStyle = 0;
    bool m_enabled = true, m_isHover = false;
    quint64 m_lastPress = ~quint64(0);
    std::function<void(IMInputView*)> m_didEnd;
};
