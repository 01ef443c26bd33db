// The application folder and its inner layout: $TALVEX_HOME when set, else
// $XDG_DATA_HOME/Talvex (default ~/.local/share/Talvex), with Cache/, QzLog/ and Config/ inside.
// Beside it, the marks of the accounts a copy of the program has signed in, so that another
// copy over the same folder never signs into one of them by itself.
//
// Contract: main thread only (the marks); the folder functions read the environment each call.
#pragma once

#include <QString>

namespace TalvexPaths {
QString applicationFolder();
QString cacheFolder();   // ends in "/"
QString logFolder();     // ends in "/"
QString configFolder();  // no trailing "/"

// Before the application object exists: when XDG_RUNTIME_DIR is unset (a bare X session, a
// test display), a private folder of the user's (mode 0700) takes its place, so Qt and the
// desktop libraries find one and say nothing. A set variable is left alone.
void ensureRuntimeFolder();

// The mark of an account signed in by this copy: held from the sign-in until released (the
// client back at the login window) or the process ends, even by a crash.
QString signedInMarkPath(const QString& account);
void holdSignedInAccount(const QString& account);
void releaseSignedInAccount();
// True while another running copy holds the account's mark.
bool isAccountSignedInElsewhere(const QString& account);
}  // namespace TalvexPaths
