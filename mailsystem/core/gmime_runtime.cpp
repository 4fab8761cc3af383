/*
 * Runs g_mime_init once per process, whichever thread calls first.
 */
#include "core/gmime_runtime.h"

#include <mutex>

#include <gmime/gmime.h>

namespace mailsystem {

void EnsureGMime() {
    static std::once_flag initialised;
    std::call_once(initialised, [] { g_mime_init(); });
}

} // namespace mailsystem
