// The window controllers the shell drives (login, main, message center, alerts, the
// verification picture window) and the window animations, in one include for the shell.
#pragma once

#include <QObject>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "Classes/AlertWindow/IMAlertController.h"
#include "Classes/AlertWindow/IMIdentifyCodeWindowController.h"
#include "Classes/Controller/CLoginController.h"
#include "Classes/LoginWindow/IMLoginWindowController.h"
#include "Classes/MainWindow/IMMainWindowController.h"
#include "Classes/MessageCenter/IMMessageCenterWindowController.h"
#include "Classes/Utility/IMWindowAnimation.h"

// The message center counts what arrives for windows that are not in front.
using msgcenter::IMMessageCenterWindowController;
