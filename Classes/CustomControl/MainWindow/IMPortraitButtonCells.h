// The drawn portrait buttons and the profile pop-up of the windows' layouts:
// - IMPortraitButtonCell: a round portrait in a white ring with a soft dark shadow, darkened
//   while pressed;
// - IMRoundRectPortraitButtonCell: the portrait clipped to corners of radius 5 and outlined
//   in grey;
// - IMProfilePopUpButtonCell: a pop-up that shows only its title (and image) until the mouse
//   is over it, then a pill-shaped field of the profiles' hover colour.
// Main thread.
#pragma once

#include <QComboBox>
#include <QPixmap>
#include <QToolButton>

class IMPortraitButtonCell : public QToolButton {
public:
    explicit IMPortraitButtonCell(QWidget* parent = nullptr);
    void setImage(const QPixmap& image);
    QPixmap image() const { return m_image; }
    // The ring's square: side min(w, h) - 8, centred along the longer side.
    static QRectF ringSquare(const QSizeF& size);
    // The picture's square: the ring's inset by 2.
    static QRectF imageSquare(const QSizeF& size) {
        return ringSquare(size).adjusted(2, 2, -2, -2);
    }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPixmap m_image;
};

class IMRoundRectPortraitButtonCell : public QToolButton {
public:
    explicit IMRoundRectPortraitButtonCell(QWidget* parent = nullptr);
    void setImage(const QPixmap& image);
    QPixmap image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPixmap m_image;
};

class IMProfilePopUpButtonCell : public QComboBox {
public:
    static const QColor kHoverColor, kTitleColor;
    explicit IMProfilePopUpButtonCell(QWidget* parent = nullptr);
    bool isHover() const { return m_isHover; }

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    bool m_isHover = false;
};
