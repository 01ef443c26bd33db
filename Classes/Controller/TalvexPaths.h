// The application folder and its inner layout: $TALVEX_HOME when set, else
// $XDG_DATA_HOME/Talvex (default ~/.local/share/Talvex), with Cache/, QzLog/ and Config/ inside.
#pragma once

#include <QString>

namespace TalvexPaths {
QString applicationFolder();
QString cacheFolder();   // ends in "/"
QString logFolder();     // ends in "/"
QString configFolder();  // no trailing "/"
}  // namespace TalvexPaths
