// The error information a scripted failure hands over through the host's SetErrorInfo.
#pragma once

#include <string_view>

namespace fakemapi {

// Sets the thread's error information to an object whose description is `description`
// (UTF-8) and whose source is "libmapi32". False when the host offers no SetErrorInfo or
// SysAllocString.
bool HandErrorInfo(std::string_view description);

} // namespace fakemapi
