// The main window's tab switch: n segments side by side, each a drawn button with a normal and
// a selected image; the selected one stands out as a raised tab. A click selects its segment
// and then tells the owner. Main thread.
#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <vector>

class IMSegmentedButton : public QAbstractButton {
public:
    explicit IMSegmentedButton(QWidget* parent = nullptr);
    void setStatusType(int type);  // 0 normal, 1 selected
    int statusType() const { return m_status; }
    void setImages(const QString& normal, const QString& selected);
    QString imageName() const { return m_status ? m_selected : m_normal; }
    QSize sizeHint() const override { return QSize(60, 30); }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    int m_status = 0;
    QString m_normal, m_selected;
};

class IMSegmentedControl : public QWidget {
public:
    explicit IMSegmentedControl(QWidget* parent = nullptr);
    void setSegmentedCount(int count);
    int segmentedCount() const { return static_cast<int>(m_buttons.size()); }
    void setSelectedSegment(int index);
    int selectedSegment() const { return m_selected; }
    void setSegmentedImageWithSegmentedIndex(int index, const QString& normal,
                                             const QString& selected);
    void setControlEnable(bool enabled);
    IMSegmentedButton* button(int index) const;
    // Called after a click made its segment the selected one.
    std::function<void(IMSegmentedControl*)> segmentedControlClicked;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<IMSegmentedButton*> m_buttons;
    int m_selected = 0;
};
