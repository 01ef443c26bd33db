// The log switch file "log_config.d" in the cache folder: one line, "state=none", "state=file",
// "state=api" or "state=file|api" / "state=api|file", read at start-up to choose the core's log
// type (0 none, 1 file, 2 callback, 3 both). The folder is remembered process-wide; main thread.
// The file is rewritten through a temporary file, so a failed write keeps the old switch.
#pragma once

#include <QString>

class IMLogConfig {
public:
    static void initLogConfig(const QString& folder);
    static QString filePath();
    // NO when the file is missing or its text is not recognised; YES with *type unchanged when
    // the file is empty, unreadable or says "state=none"; YES with the type otherwise.
    static bool get(int* type);
    // Writes the text of type 0, 1 or 2 (the file made when missing); any other value writes
    // nothing and answers YES.
    static bool set(int type);

    // The application menu's switch: logging to files is on when the text holds "file".
    static bool logEnable();
    static bool setLogEnable(bool on);
};
