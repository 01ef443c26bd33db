#include "Classes/Controller/IMWindowControllers.h"

IMFrameAnimationController* IMFrameAnimationController::frameAnimationController() {
    static IMFrameAnimationController controller;
    return &controller;
}

void IMFrameAnimationController::frameWindowFromFrame(const QRect&, const QRect& to, double) {
    if (m_window) m_window->setGeometry(to);
    if (m_didEnd) {
        auto didEnd = m_didEnd;
        didEnd();
    }
}

IMIdentifyCodeWindowController* IMIdentifyCodeWindowController::getIdentifyCodeWindowController() {
    static IMIdentifyCodeWindowController controller;
    return &controller;
}
