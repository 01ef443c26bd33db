// A list that follows the row under the mouse: every mouse move tells the hover delegate the
// row under it (-1 over no row, and when the mouse leaves), and that row's band is filled in
// the hover blue behind the row's own drawing. Main thread.
#pragma once

#include <QListWidget>
#include <functional>

class IMHoverTableView : public QListWidget {
public:
    static const QColor kHoverColor;

    explicit IMHoverTableView(QWidget* parent = nullptr);
    // Called with the new hover row on every mouse move over the list.
    void setHoverDelegate(std::function<void(int row)> hoverCellRowChanged) {
        m_delegate = std::move(hoverCellRowChanged);
    }
    int hoverCellRow() const { return m_hoverCellRow; }

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setHoverRow(int row);
    std::function<void(int)> m_delegate;
    int m_hoverCellRow = -1;
};
