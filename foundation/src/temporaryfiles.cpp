// The temporary folder and the registry of temporary files and directories.
#include "temporaryfiles.h"

#include "alloc.h"
#include "errors.h"
#include "filesystem.h"
#include "libraryflags.h"
#include "lockguard.h"
#include "message.h"
#include "ownedexception.h"
#include "platform/sync.h"
#include "pointerarray.h"

namespace TObj {

namespace {

// The failure of creating a uniquely named file in the temporary folder. This program
// creates none, but the library registers the message so that the message dumps list every
// name it may ask the resource modules for.
const CMessage ERR_CREATE_TEMP_FILE(u"ERR_CREATE_TEMP_FILE");

// The registry lives on the runtime heap, so whatever manager a caller has made current
// may be gone before shut-down cleans up.
struct CTemporaryFiles {
    CTemporaryFiles() { InitializeCriticalSection(&lock); }
    ~CTemporaryFiles() {
        Release();
        DeleteCriticalSection(&lock);
    }
    CTemporaryFiles(const CTemporaryFiles&) = delete;
    CTemporaryFiles& operator=(const CTemporaryFiles&) = delete;

    void Release() {
        CMemoryManagerScope runtimeHeap(&GetRuntimeHeapManager());
        folder.Empty();
        files.RemoveAll();
        directories.RemoveAll();
    }

    CRITICAL_SECTION lock;
    CUnicodeString folder;
    CArray<CUnicodeString> files;
    CArray<CUnicodeString> directories;
};

CTemporaryFiles& Registry() {
    static CTemporaryFiles registry;
    return registry;
}

class CRegistryLock {
public:
    CRegistryLock()
        : registry_(Registry()), lock_(registry_.lock), runtimeHeap_(&GetRuntimeHeapManager()) {}
    CTemporaryFiles* operator->() const { return &registry_; }

private:
    CTemporaryFiles& registry_;
    CLockGuard lock_;
    CMemoryManagerScope runtimeHeap_;
};

// Removes the entries that can be removed, last first; the others stay.
template <class Remove>
void RemoveEntries(CArray<CUnicodeString>& entries, Remove remove) {
    for (int32_t index = entries.GetCount() - 1; index >= 0; --index) {
        try {
            remove(entries[index]);
            entries.RemoveAt(index);
        } catch (CException* caught) {
            const OwnedException dropped = TakeOwnership(caught);
        }
    }
}

} // namespace

CUnicodeString GetTemporaryFolder() {
    CRegistryLock registry;
    return registry->folder;
}

void SetTemporaryFolder(const CUnicodeString& folder) {
    CRegistryLock registry;
    registry->folder = folder;
}

void RegisterTemporaryFile(const CUnicodeString& path) {
    const CUnicodeString fullPath = GetFullPath(path);
    CRegistryLock registry;
    registry->files.Append(fullPath);
}

void RegisterTemporaryDirectory(const CUnicodeString& path) {
    const CUnicodeString fullPath = GetFullPath(path);
    CRegistryLock registry;
    registry->directories.Append(fullPath);
}

int32_t GetTemporaryFileCount() {
    CRegistryLock registry;
    return registry->files.GetCount();
}

int32_t GetTemporaryDirectoryCount() {
    CRegistryLock registry;
    return registry->directories.GetCount();
}

void CleanUpTemporaryFiles() {
    CRegistryLock registry;
    registry->folder.Empty();
    if (IsLibraryFlagSet(KeepTempFiles)) {
        registry->files.RemoveAll();
        registry->directories.RemoveAll();
        return;
    }
    RemoveEntries(registry->files,
                  [](const CUnicodeString& path) { GetFileSystem(path).DeleteFile(path); });
    RemoveEntries(registry->directories,
                  [](const CUnicodeString& path) { RemoveDirectoryTree(path); });
}

void TerminateTemporaryFiles() {
    CleanUpTemporaryFiles();
    CRegistryLock registry;
    registry->Release();
}

} // namespace TObj
