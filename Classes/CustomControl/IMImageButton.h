// Image tool buttons of the windows: a named image (IMImages) drawn flat, with a rounded
// light plate under the pointer, a darker one while pressed or checked, and the image greyed
// when the button is disabled. Main thread.
#pragma once

#include <QToolButton>

class IMImageButton : public QToolButton {
public:
    explicit IMImageButton(const QString& imageName, QWidget* parent = nullptr);
    void setImageName(const QString& name);
    QString imageName() const { return m_name; }
    QSize sizeHint() const override { return QSize(28, 26); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_name;
};
