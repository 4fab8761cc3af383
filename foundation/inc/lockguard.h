// A critical section held for one scope: entered on construction, left on destruction,
// also when an exception passes. The one guard of every critical section of the library
// and the frameworks above it.
#pragma once

#include "platform/sync.h"

namespace TObj {

class CLockGuard {
public:
    explicit CLockGuard(CRITICAL_SECTION& section) noexcept : section_(section) {
        EnterCriticalSection(&section_);
    }
    ~CLockGuard() { LeaveCriticalSection(&section_); }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

private:
    CRITICAL_SECTION& section_;
};

} // namespace TObj
