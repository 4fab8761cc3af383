// The test executable's stand-in for the program's OLE, which the library reaches through
// the executable's exported symbols.
#pragma once

#include <string>

#include "platform/com.h"

// The description of the thread's error information, which is then cleared; "(none)"
// when there is none.
std::u16string TakeErrorDescription();
