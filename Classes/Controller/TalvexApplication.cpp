/*
 * Run returns 0 at once, without touching the application object.
 */
#include "Classes/Controller/TalvexApplication.h"

#include <QApplication>

int TalvexApplication::Run(QApplication& app) { return 0; }
