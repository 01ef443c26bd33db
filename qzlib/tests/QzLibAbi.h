/* What the C client (QzLibAbi.c) offers its C++ tests. */
#ifndef TALVEX_QZLIB_TESTS_QZLIBABI_H
#define TALVEX_QZLIB_TESTS_QZLIBABI_H

#include <stddef.h>

#include "qzlib/QzLib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QzCLayout {
    const char* name;
    size_t size;
    size_t lastOffset; /* of the record's last field */
} QzCLayout;

/* Ends with a null name. */
extern const QzCLayout qzlib_c_layouts[];

int qzlib_c_init(const wchar_t* configPath, const wchar_t* cachePath, const wchar_t* logDir,
                 QzPostMessageCallback post);
/* A new agent initialised with the account, or the failing result. */
int qzlib_c_create_and_init(const wchar_t* accountId, const wchar_t* digest);

#ifdef __cplusplus
}
#endif

#endif
