// The emoticon picker: a small borderless window that shows the custom emoticons of the first
// emoticon group as thumbnails on a grid of 15 by 6 cells of 34 pixels. A click on a thumbnail
// posts "IM_COLLECTION_SELECTION" with the emoticon id; the window losing its active state
// posts it with "IM_COLLECTION_HIDE". Its opener observes the notification while the picker
// is shown, places, shows and hides it; the picker knows nothing of its opener.
//
// Contract: main thread only. The thumbnails are the ones the emoticon manager holds when the
// picker is made.
#pragma once

#include <QWidget>
#include <vector>

#include "Classes/ChatViews/ImFaceManager.h"

inline constexpr const char* kCollectionSelection = "IM_COLLECTION_SELECTION";
inline constexpr const char* kCollectionHide = "IM_COLLECTION_HIDE";

// One thumbnail: a black frame on white while the pointer is over it.
class ImFaceImageView : public QWidget {
public:
    ImFaceImageView(const ImCustomEmotion& record, QWidget* parent);
    const std::wstring& imageName() const { return m_name; }
    bool bInImageView = false;

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    QImage m_image;
    std::wstring m_name;
};

// The grid: its cells and the lines between them.
class ImFaceManagerView : public QWidget {
public:
    explicit ImFaceManagerView(QWidget* parent = nullptr);
    int nRowCount = 6, nColumnCount = 15;

protected:
    void paintEvent(QPaintEvent*) override;
};

class ImCollectionViewController {
public:
    // Must be called before view().
    void setContentArray(std::vector<ImCustomEmotion> records) {
        contentArray = std::move(records);
    }
    ImFaceManagerView* view(QWidget* parent);
    std::vector<ImCustomEmotion> contentArray;

private:
    ImFaceManagerView* m_view = nullptr;
};

class ImCollectWndController : public QWidget {
public:
    explicit ImCollectWndController(ImFaceManager& manager = ImFaceManager::sharedInstance());
    QWidget* contentView() { return this; }
    ImFaceManagerView* grid() { return m_grid; }

protected:
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool m_wasActive = false;
    ImCollectionViewController m_systemEmoticonController;
    ImFaceManagerView* m_grid = nullptr;
};
