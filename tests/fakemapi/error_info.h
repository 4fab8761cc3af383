// The error information a scripted failure hands over through the host's SetErrorInfo.
#pragma once

#include <string_view>

namespace fakemapi {

// Whether the host offers what handing over error information needs (SetErrorInfo and
// SysAllocString).
bool CanHandErrorInfo();

// Sets the thread's error information to an object whose description is `description`
// (UTF-8) and whose source is "libmapi32"; does nothing when CanHandErrorInfo is false.
void HandErrorInfo(std::string_view description);

} // namespace fakemapi
