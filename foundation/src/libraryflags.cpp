/*
 * Keeps the library's flag bits in one atomic word starting at DefaultLibraryFlags; relaxed loads
 * and stores order no other memory.
 */
#include "libraryflags.h"

#include <atomic>

namespace TObj {
namespace {

constinit std::atomic<uint32_t> g_libraryFlags{DefaultLibraryFlags};

} // namespace

uint32_t GetLibraryFlags() noexcept {
    return g_libraryFlags.load(std::memory_order_relaxed);
}

void SetLibraryFlags(uint32_t flags) noexcept {
    g_libraryFlags.store(flags, std::memory_order_relaxed);
}

} // namespace TObj
