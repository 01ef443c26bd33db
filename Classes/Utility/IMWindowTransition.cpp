/*
 * Plays the change from one window to another behind a card. beginRun checks the prepared windows
 * and moves them with the delegate into the run's own record, runCard swaps the current window for
 * the card and drives the progress, and stop ends it. runCard uses the record's windows unchecked,
 * so beginRun must have succeeded just before. A finished animation, a closed window and a
 * destroyed one all lead to stop, where the first to arrive wins.
 */
#include "Classes/Utility/IMWindowTransition.h"

#include <QEvent>
#include <QLayout>
#include <QVariantAnimation>

void IMWindowTransition::setRunDelegate(QObject* context, std::function<void()> started,
                                        std::function<void(bool)> ended) {
    m_context = context;
    m_started = std::move(started);
    m_ended = std::move(ended);
}

bool IMWindowTransition::beginRun(int direction, double seconds) {
    // Written as a negated comparison so that a NaN duration is refused too.
    if (direction == None || m_animating || !(seconds > 0) || !m_current ||
        !m_current->isVisible() || !m_next || m_next->isVisible())
        return false;
    m_direction = direction;
    m_seconds = seconds;
    // A cleared QPointer looks like one never set, so a flag records whether a context was given.
    m_run = Run{m_current,         m_next, m_context, !m_context.isNull(), std::move(m_started),
                std::move(m_ended)};
    m_started = nullptr;
    m_ended = nullptr;
    m_context = nullptr;
    return true;
}

QPixmap IMWindowTransition::windowPicture(QWidget* window) {
    window->ensurePolished();
    // A window not shown yet may have a pending layout; it is applied now so the picture has the
    // children in place.
    if (window->layout()) window->layout()->activate();
    return window->grab();
}

void IMWindowTransition::runCard(QWidget* card, const QRect& end,
                                 std::function<void(double)> progress) {
    QWidget* current = m_run.current;
    QWidget* next = m_run.next;
    m_end = end;
    m_window = card;
    card->show();
    card->raise();
    current->hide();
    for (QWidget* w : {current, next}) {
        w->installEventFilter(this);
        // A card awaiting deletion still has this connection; the comparison keeps it from
        // stopping a later run.
        connect(w, &QObject::destroyed, card, [this, card] {
            if (m_window == card) stop(false);
        });
    }
    auto* animation = new QVariantAnimation(card);
    m_animation = animation;
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(static_cast<int>(m_seconds * 1000));
    animation->setEasingCurve(QEasingCurve::Linear);
    connect(animation, &QVariantAnimation::valueChanged, card,
            [progress = std::move(progress)](const QVariant& v) { progress(v.toDouble()); });
    connect(animation, &QVariantAnimation::finished, this, [this] { stop(true); });
    // Set before the start: under 1 ms the duration becomes 0 and the animation can finish inside
    // start(), when stop would ignore it with the flag unset.
    m_animating = true;
    animation->start();
    if (m_run.started && (!m_run.guarded || m_run.context)) m_run.started();
}

bool IMWindowTransition::eventFilter(QObject* watched, QEvent* event) {
    // Either window closed during the run: nothing more is shown.
    if (m_animating && (watched == m_run.current || watched == m_run.next) &&
        event->type() == QEvent::Close)
        stop(false);
    return false;
}

void IMWindowTransition::stop(bool finished) {
    if (!m_animating) return;
    m_animating = false;
    // Moved out and reset first, so the delegate, called last, can begin another run without this
    // one's cleanup touching it.
    Run run = std::move(m_run);
    m_run = Run{};
    for (QWidget* w : {run.current.data(), run.next.data()})
        if (w) w->removeEventFilter(this);
    if (m_animation) m_animation->stop();
    if (finished && run.next) {
        run.next->setGeometry(m_end);
        run.next->show();
        run.next->raise();
        run.next->activateWindow();
    }
    if (m_window) {
        m_window->hide();
        // Deleted later because the animation, a child of the card, may be the one whose signal is
        // being handled.
        m_window->deleteLater();
    }
    m_window = nullptr;
    if (run.ended && (!run.guarded || run.context)) run.ended(finished);
}
