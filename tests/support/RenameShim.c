/* Loaded into the zoral tool with LD_PRELOAD by the commit tests: makes one rename of a
 * temporary over its target fail, or raises a signal just before it, to show what the commit
 * does when a rename in the middle goes wrong.
 *
 *   ZORAL_FAIL_RENAME=N          the Nth rename of a temporary fails with EIO
 *   ZORAL_SIGNAL_AT_RENAME=N:S   signal S is raised just before the Nth rename of a temporary
 *
 * Only renames whose source is a temporary (".zoral-tmp-") count; the others pass through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int temporaryRenames = 0;

int rename(const char* from, const char* to)
{
    static int (*real)(const char*, const char*) = 0;
    if (real == 0)
        real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    if (strstr(from, ".zoral-tmp-") != 0)
    {
        const int n = ++temporaryRenames;
        const char* fail = getenv("ZORAL_FAIL_RENAME");
        if (fail != 0 && atoi(fail) == n)
        {
            errno = EIO;
            return -1;
        }
        const char* signal = getenv("ZORAL_SIGNAL_AT_RENAME");
        int at = 0, number = 0;
        if (signal != 0 && sscanf(signal, "%d:%d", &at, &number) == 2 && at == n)
            raise(number);
    }
    return real(from, to);
}
