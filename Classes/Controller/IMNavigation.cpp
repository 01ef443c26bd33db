/*
 * Holds the installed navigation as a plain pointer; the installer keeps it alive.
 */
#include "Classes/Controller/IMNavigation.h"

namespace {
IMNavigation* g_navigation = nullptr;  // main thread only
}

IMNavigation* IMNavigation::shared() { return g_navigation; }

void IMNavigation::install(IMNavigation* navigation) { g_navigation = navigation; }
