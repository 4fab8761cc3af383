/*
 * Keeps every live handle in one mutex-guarded map from handle value to a shared object. A lookup
 * hands out a shared reference, so an object stays alive after removal until its last holder lets
 * go. Handle values come from a counter that only grows. The three standard descriptors get their
 * handles on first use, and removing such a handle clears its slot, so the next request makes a
 * fresh one.
 */
#include "handles.h"

#include <mutex>
#include <unordered_map>

#include "platform/errors.h"
#include "platform/syscall_seam.h"

namespace {

// Handle values are multiples of 4 from 0x100 up, never reused, so they cannot be
// mistaken for null, INVALID_HANDLE_VALUE or the small values of pseudo handles.
constexpr uintptr_t FirstHandle = 0x100;
constexpr uintptr_t HandleStep = 4;

struct HandleTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>> objects;
    // This counter only grows, so a value is never handed out twice, even after its object is
    // removed. Example: the first handles are 0x100, 0x104 and 0x108.
    uintptr_t next = FirstHandle;
    HANDLE standard[3] = {};
};

HandleTable& Table() {
    // Never destroyed: handles are closed by destructors of other static objects.
    static HandleTable* table = new HandleTable;
    return *table;
}

// The caller must hold the table lock.
HANDLE InsertLocked(HandleTable& table, std::shared_ptr<HandleObject> object) {
    const uintptr_t value = table.next;
    table.next += HandleStep;
    table.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

} // namespace

FileObject::~FileObject() {
    // When the flag is clear, destruction leaves the descriptor open; standard descriptor objects
    // are made with the flag clear.
    if (closeWhenReleased && fd >= 0) {
        platform::SystemCalls().close(fd);
    }
}

HANDLE InsertHandle(std::shared_ptr<HandleObject> object) {
    HandleTable& table = Table();
    std::lock_guard guard(table.lock);
    return InsertLocked(table, std::move(object));
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE handle) {
    HandleTable& table = Table();
    std::lock_guard guard(table.lock);
    auto found = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (found == table.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return found->second;
}

std::shared_ptr<HandleObject> RemoveHandle(HANDLE handle) {
    HandleTable& table = Table();
    std::lock_guard guard(table.lock);
    auto found = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (found == table.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The object is moved out before the entry is erased, so the caller gets the last table
    // reference and its destructor runs only after this lock is released.
    std::shared_ptr<HandleObject> object = std::move(found->second);
    table.objects.erase(found);
    for (HANDLE& standard : table.standard) {
        if (standard == handle) {
            standard = nullptr;
        }
    }
    return object;
}

std::shared_ptr<FileObject> LookupFile(HANDLE handle) {
    return LookupHandleAs<FileObject>(handle);
}

HANDLE StandardDescriptorHandle(int fd) {
    HandleTable& table = Table();
    std::lock_guard guard(table.lock);
    // fd indexes the three slots directly, so only 0, 1 and 2 may be passed.
    HANDLE& slot = table.standard[fd];
    if (slot == nullptr) {
        auto file = std::make_shared<FileObject>();
        file->fd = fd;
        file->canRead = true;
        file->canWrite = true;
        // Both directions are allowed because the descriptor's own mode is not examined.
        slot = InsertLocked(table, std::move(file));
    }
    return slot;
}
