// The Windows code page of a locale codeset name (as nl_langinfo(CODESET) gives it),
// compared without regard to case, '-' and '_'; 65001 for UTF-8, ASCII and names that
// have no Windows code page.
#pragma once

#include "platform/types.h"

UINT CodePageFromCodeset(const char* codeset);

// The code page of the locale the environment names, computed afresh on every call (the
// public calls cache it once).
UINT CodePageOfEnvironment();

// The iconv name of a code page, or null when the layer does not know the code page.
const char* IconvNameOfCodePage(UINT codePage);
