/*
 * Shows a level as a row of small icons, or as a text label when the level yields no icon names.
 * The constructor builds a fixed pool of labels once, and each update only changes their pixmaps,
 * descriptions and visibility. The accessible descriptions also serve as the record that
 * shownIcons() reads back.
 */
#include "Classes/CustomControl/IMLevelView.h"

#include <QHBoxLayout>

#include "Classes/CustomControl/IMImages.h"
#include "Classes/Utility/IMServiceUtility.h"

namespace {
// Enough icon views for any level the service sends (a level of 120 takes seven).
const int kIconViews = 10;
}  // namespace

IMLevelView::IMLevelView(const QColor& textColor, QWidget* parent) : QWidget(parent) {
    setObjectName("levelView");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_icons = new QWidget(this);
    auto* icons = new QHBoxLayout(m_icons);
    icons->setContentsMargins(0, 0, 0, 0);
    icons->setSpacing(2);
    for (int i = 0; i < kIconViews; ++i) {
        auto* icon = new QLabel(m_icons);
        // Tags run from 1001 to 1010, left to right; the update looks labels up by the same base,
        // so both must change together.
        icon->setProperty("talvexTag", 1001 + i);
        icon->setFixedSize(16, 16);
        icon->setScaledContents(true);
        icons->addWidget(icon);
    }
    row->addWidget(m_icons);
    m_text = new QLabel(QString::fromUtf8("新用户"), this);
    m_text->setObjectName("newBuddyLevelTextField");
    QPalette p = m_text->palette();
    p.setColor(QPalette::WindowText, textColor);
    m_text->setPalette(p);
    row->addWidget(m_text);
    row->addStretch();
}

// With three names, tags 1001 to 1003 get images and 1004 to 1010 are cleared and hidden; names
// past the tenth are dropped.
void IMLevelView::updateLevelControlWithLevel(int level) {
    const QStringList names = IMServiceUtility::getLevelImageStringArrayWithLevel(level);
    const auto views = m_icons->findChildren<QLabel*>();
    for (int i = 0; i < views.size(); ++i) {
        QLabel* view = nullptr;
        for (QLabel* l : views)
            if (l->property("talvexTag").toInt() == 1001 + i) view = l;
        if (!view) break;
        const bool shown = i < names.size();
        view->setPixmap(shown ? IMImages::image(names[i]) : QPixmap());
        // Clearing this on unused labels keeps shownIcons() from reporting icons of an earlier
        // level.
        view->setAccessibleDescription(shown ? names[i] : QString());
        view->setVisible(shown);
    }
    m_icons->setVisible(!names.isEmpty());
    m_text->setVisible(names.isEmpty());
    setToolTip(QString::asprintf("等级: %d", level));
}

QStringList IMLevelView::shownIcons() const {
    QStringList out;
    for (QLabel* l : m_icons->findChildren<QLabel*>())
        if (!l->accessibleDescription().isEmpty()) out << l->accessibleDescription();
    return out;
}
