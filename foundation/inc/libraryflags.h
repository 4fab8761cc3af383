// The library's process-wide settings word.
//
// Start-up fills the settings word from the user's settings; until then it holds the
// defaults (only EnableHeapSwitching on). Reads and writes are atomic, so any thread may
// consult a flag at any time, also during static construction and destruction.
#pragma once

#include <cstdint>

namespace TObj {

enum LibraryFlag : uint32_t {
    KeepTempFiles = 0x1,
    SaveUndefinedMessages = 0x2,
    EnableHeapSwitching = 0x8,
    ShowHeapMemoryLeaks = 0x10,
    BreakOnMemoryException = 0x20,
    UnloadLibraries = 0x80,
    CheckAllResourceModulesExistance = 0x100,
    ReportMemoryErrorInMessageBox = 0x200,
    SaveAllMessages = 0x400,
    CheckMessagesParamsCount = 0x800,
};

inline constexpr uint32_t DefaultLibraryFlags = EnableHeapSwitching;

uint32_t GetLibraryFlags() noexcept;
void SetLibraryFlags(uint32_t flags) noexcept;
inline bool IsLibraryFlagSet(LibraryFlag flag) noexcept {
    return (GetLibraryFlags() & flag) != 0;
}

} // namespace TObj
