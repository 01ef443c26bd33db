// The image button of the windows' layouts: it draws its own pressed, hover and disabled
// images over its whole frame (the normal image, or a plain button face, otherwise), its
// title centred in a colour and with a letter spacing of its own, all optionally clipped to
// rounded corners. With user interaction off it shows its normal image whatever the mouse
// does. IMMainButtonCell, the main window's tool button, draws only its image.
//
// Images are named (IMImages), so a test reads which one is drawn from drawnImageName().
// Main thread.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QToolButton>

class IMButtonCell : public QToolButton {
public:
    explicit IMButtonCell(QWidget* parent = nullptr);

    // The image in each state; an empty name is none.
    void setNormalImage(const QString& name);
    void setHighlightedImage(const QString& name);
    void setHoverImage(const QString& name);
    void setDisableImage(const QString& name);
    QString normalImage() const { return m_normal; }
    QString highlightedImage() const { return m_highlighted; }
    QString hoverImage() const { return m_hoverImage; }
    QString disableImage() const { return m_disabled; }

    void setTitleColor(const QColor& color);
    QColor titleColor() const { return m_titleColor; }
    // Letter spacing of the title in points; 0 or less leaves the font's own.
    void setWordSpacing(qreal points);
    qreal wordSpacing() const { return m_wordSpacing; }
    void setCornerRadius(qreal radius);
    bool hasCornerRadius() const { return m_hasCornerRadius; }
    qreal cornerRadius() const { return m_cornerRadius; }
    void setEnableUserInteract(bool on);
    bool enableUserInteract() const { return m_interact; }
    bool isHover() const { return m_isHover; }

    // The image the button draws now; empty when it draws the plain face.
    QString drawnImageName() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void changeEvent(QEvent*) override;
    // What the subclass draws besides the image.
    virtual bool drawsTitle() const { return true; }
    virtual bool drawsFace() const { return true; }
    // Where the image goes: the whole frame here, its own size centred for the tool button.
    virtual QRect imageRect(const QPixmap& image) const;

private:
    QString m_normal, m_highlighted, m_hoverImage, m_disabled;
    QColor m_titleColor;
    qreal m_wordSpacing = 0, m_cornerRadius = 0;
    bool m_hasCornerRadius = false, m_interact = true, m_isHover = false;
};

// The main window's tool button: only its image, at its own size centred (no title, no
// face); the pressed image while pressed and the hover image under the pointer.
class IMMainButtonCell : public IMButtonCell {
public:
    explicit IMMainButtonCell(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    bool drawsTitle() const override { return false; }
    bool drawsFace() const override { return false; }
    QRect imageRect(const QPixmap& image) const override;
};
