/*
 * Holds the one shared verification-code controller, built on the first call.
 */
#include "Classes/Controller/IMWindowControllers.h"

IMIdentifyCodeWindowController* IMIdentifyCodeWindowController::getIdentifyCodeWindowController() {
    static IMIdentifyCodeWindowController controller;
    return &controller;
}
