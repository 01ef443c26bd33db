// The least form of the window controllers that the shell drives before the login, main and
// chat windows are built: each keeps its own name and the calls the shell makes,
// owns an empty top-level widget, and remembers the last status it was told, so the shell's
// window switching can be observed with no window shown.
#pragma once

#include <QObject>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "Classes/AlertWindow/IMAlertController.h"
#include "Classes/Controller/CLoginController.h"
#include "Classes/LoginWindow/IMLoginWindowController.h"
#include "Classes/MainWindow/IMMainWindowController.h"
#include "Classes/MessageCenter/IMMessageCenterWindowController.h"
#include "Classes/Utility/IMWindowAnimation.h"

// The message center counts what arrives for windows that are not in front.
using msgcenter::IMMessageCenterWindowController;

// The verification-code window (its own issue builds it): the adapter fills these values in
// order and shows it while the client is signing in or signed in.
class IMIdentifyCodeWindowController {
public:
    static IMIdentifyCodeWindowController* getIdentifyCodeWindowController();
    void setIdentifyValue(const QString& v) { identifyValue = v; }
    void setTipText(const QString& v) { tipText = v; }
    void setReason(uint8_t v) { reason = v; }
    void setIdentifyHandle(uint32_t v) { identifyHandle = v; }
    void setAgent(int v) { agent = v; }
    void setIdentifyCodeType(uint8_t v) { identifyCodeType = v; }
    void updateIdentifyCode() {}
    void showIdentifyWindow() { ++shown; }

    QString identifyValue, tipText;
    uint8_t reason = 0, identifyCodeType = 0;
    uint32_t identifyHandle = 0;
    int agent = 0, shown = 0;
};
