// Stepping through UTF-8 text that has been validated. GLib's g_utf8_next_char casts the
// const away, which the warnings list refuses; this is the same step kept const.
#pragma once

#include <glib.h>

namespace mailsystem {

inline const char* NextCharacter(const char* at) {
    return at + g_utf8_skip[static_cast<unsigned char>(*at)];
}

} // namespace mailsystem
