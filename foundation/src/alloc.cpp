#include "alloc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "errors.h"
#include "libraryflags.h"
#include "message.h"
#include "platform/debug.h"
#include "platform/modules.h"

namespace TObj {
namespace {

constexpr char16_t SourceName[] = u"alloc";

// The tag in front of every AllocateMemory block.
constexpr int32_t TagSize = 8;
static_assert(sizeof(IMemoryManager*) <= TagSize);

// The runtime heap manager must outlive every other static object, since exceptions raised
// while they are torn down are allocated on it; so it is never destroyed.
union RuntimeHeapStorage {
    constexpr RuntimeHeapStorage() : manager() {}
    ~RuntimeHeapStorage() {}
    CRuntimeHeapManager manager;
};
constinit RuntimeHeapStorage g_runtimeHeap;

constinit thread_local IMemoryManager* t_currentManager = nullptr;

// The failure of a thread-local slot that cannot be had. The thread's manager lives in
// storage the compiler provides, so this library never raises it; the message is
// registered so that the message dumps list every name the library may ask for.
const CMessage ERR_NO_TLS(u"ERR_NO_TLS");

// A bad size is a caller's fault; if the report of it returns, the request still cannot be
// met, and no allocation routine may return null.
void CheckRequestSize(bool valid, int32_t line) {
    if (!valid) {
        TOBJ_ASSERT_AT(false, line);
        GenerateMemoryError();
    }
}

// The leak report builds its text without the library's string: it runs while the string
// allocator itself is being torn down, so it must not allocate string buffers.

// "0x%08X" of the address's low 32 bits.
std::u16string HexAddress(const void* address) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "0x%08X",
                  static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)));
    return std::u16string(digits, digits + std::strlen(digits));
}

// The address, followed by " (" module path ")" when it lies in a loaded module.
std::u16string DescribeAddress(const void* address) {
    std::u16string description = HexAddress(address);
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(address, &region, sizeof region) != sizeof region ||
        region.State != MEM_COMMIT) {
        return description;
    }
    char16_t path[MAX_PATH + 1];
    const DWORD length =
        GetModuleFileNameW(static_cast<HMODULE>(region.AllocationBase), path, MAX_PATH + 1);
    if (length > 0 && length <= MAX_PATH) {
        description += u" (";
        description.append(path, length);
        description += u")";
    }
    return description;
}

} // namespace

void* CRuntimeHeapManager::Alloc(int32_t size) {
    CheckRequestSize(size >= 0, __LINE__);
    // malloc(0) may give null; a zero-byte request still needs a distinct block.
    void* block = std::malloc(size == 0 ? 1 : static_cast<std::size_t>(size));
    if (block == nullptr) {
        GenerateMemoryError();
    }
    return block;
}

void CRuntimeHeapManager::Free(void* block) {
    std::free(block);
}

CHeapManager::~CHeapManager() {
    if (heap_ == nullptr) {
        return;
    }
    ReportLeaks();
    if (liveBlocks_ > 0 && !destroyWhenNotEmpty_) {
        return;
    }
    DestroyHeap();
}

void* CHeapManager::Alloc(int32_t size) {
    CheckRequestSize(size >= 0, __LINE__);
    void* block = heap_ != nullptr ? HeapAlloc(heap_, 0, static_cast<SIZE_T>(size)) : nullptr;
    if (block == nullptr) {
        GenerateMemoryError();
    }
    ++liveBlocks_;
    liveBytes_ += size;
    return block;
}

void CHeapManager::Free(void* block) {
    if (block == nullptr) {
        return;
    }
    const SIZE_T size = HeapSize(heap_, 0, block);
    if (size != static_cast<SIZE_T>(-1)) {
        liveBytes_ -= static_cast<int32_t>(size);
    }
    HeapFree(heap_, 0, block);
    --liveBlocks_;
}

void CHeapManager::ReportLeaks() const {
    CMemoryManagerScope runtimeHeap(&GetRuntimeHeapManager());
    if (!IsLibraryFlagSet(ShowHeapMemoryLeaks) || liveBlocks_ < 1) {
        return;
    }
    std::u16string text = u"Internal error: memory leak.\n\nHeap ";
    text += HexAddress(heap_);
    text += u" ( CHeapManager object at ";
    text += DescribeAddress(this);
    text += u" ) is not empty.";
    constexpr uint32_t OkCancelStop = 0x11;
    constexpr int32_t Cancel = 2;
    if (ShowMessage(CUnicodeString(text.c_str()), OkCancelStop) == Cancel) {
        DebugBreak();
    }
}

void CHeapManager::DestroyHeap() {
    if (heap_ == nullptr) {
        return;
    }
    const BOOL destroyed = HeapDestroy(heap_);
    heap_ = nullptr;
    liveBlocks_ = 0;
    liveBytes_ = 0;
    TOBJ_ASSERT(destroyed);
}

bool CHeapManager::CheckInvariants() const noexcept {
    if (liveBlocks_ < 0 || liveBytes_ < 0) {
        return false;
    }
    if (heap_ == nullptr) {
        return liveBlocks_ == 0 && liveBytes_ == 0;
    }
    return liveBlocks_ > 0 || liveBytes_ == 0;
}

CBlockManager::CBlockManager(uint32_t blockSize, uint32_t usableBytesPerPage,
                             uint32_t pageSize) noexcept
    : blockSize_(blockSize), step_(blockSize), usableBytesPerPage_(usableBytesPerPage),
      pageSize_(pageSize) {}

CBlockManager::~CBlockManager() {
    for (Link* list : {pagesInUse_, sparePages_}) {
        while (list != nullptr) {
            Link* next = list->next;
            PageSource().Free(list);
            list = next;
        }
    }
}

IMemoryManager& CBlockManager::PageSource() const noexcept {
    return pageSize_ < 0x10000 ? GetRuntimeHeapManager() : GetVirtualMemoryManager();
}

void* CBlockManager::Alloc(int32_t size) {
    CheckRequestSize(size >= 0 && static_cast<uint32_t>(size) <= blockSize_, __LINE__);
    void* block;
    if (freeList_ != nullptr) {
        block = freeList_;
        freeList_ = freeList_->next;
        freeBytes_ -= blockSize_;
    } else if (pagesInUse_ != nullptr && nextOffset_ + step_ <= usableBytesPerPage_) {
        block = reinterpret_cast<char*>(pagesInUse_) + sizeof(Link) + nextOffset_;
        nextOffset_ += step_;
    } else {
        block = CarveFromNewPage();
    }
    // Counted only once the block exists, so a failed page allocation leaves no trace.
    liveBytes_ += blockSize_;
    return block;
}

void* CBlockManager::CarveFromNewPage() {
    Link* page;
    if (sparePages_ != nullptr) {
        page = sparePages_;
        sparePages_ = sparePages_->next;
    } else {
        page = static_cast<Link*>(PageSource().Alloc(static_cast<int32_t>(pageSize_)));
    }
    page->next = pagesInUse_;
    pagesInUse_ = page;
    nextOffset_ = step_;
    return reinterpret_cast<char*>(page) + sizeof(Link);
}

void CBlockManager::Free(void* block) {
    if (block == nullptr) {
        return;
    }
    Link* link = static_cast<Link*>(block);
    link->next = freeList_;
    freeList_ = link;
    freeBytes_ += blockSize_;
    liveBytes_ -= blockSize_;
    if (liveBytes_ == 0) {
        Reset();
    }
}

void CBlockManager::Reset() noexcept {
    freeList_ = nullptr;
    freeBytes_ = 0;
    nextOffset_ = 0;
    liveBytes_ = 0;
    while (pagesInUse_ != nullptr) {
        Link* page = pagesInUse_;
        pagesInUse_ = page->next;
        page->next = sparePages_;
        sparePages_ = page;
    }
}

int32_t CBlockManager::CountLinks(const Link* head) noexcept {
    int32_t count = 0;
    for (const Link* link = head; link != nullptr; link = link->next) {
        ++count;
    }
    return count;
}

int32_t CBlockManager::CountPagesInUse() const noexcept {
    return CountLinks(pagesInUse_);
}

int32_t CBlockManager::CountSparePages() const noexcept {
    return CountLinks(sparePages_);
}

bool CBlockManager::OwnsBlock(const void* block) const noexcept {
    const auto* address = static_cast<const char*>(block);
    for (const Link* page = pagesInUse_; page != nullptr; page = page->next) {
        const char* first = reinterpret_cast<const char*>(page) + sizeof(Link);
        const uint32_t end = page == pagesInUse_ ? nextOffset_ : usableBytesPerPage_;
        if (address >= first && address < first + end) {
            return static_cast<uint32_t>(address - first) % step_ == 0 &&
                   static_cast<uint32_t>(address - first) + step_ <= end;
        }
    }
    return false;
}

bool CBlockManager::CheckInvariants() const noexcept {
    if (nextOffset_ % step_ != 0 || nextOffset_ > usableBytesPerPage_ ||
        liveBytes_ % blockSize_ != 0 || freeBytes_ % blockSize_ != 0) {
        return false;
    }
    if (pagesInUse_ == nullptr) {
        return freeList_ == nullptr && freeBytes_ == 0 && liveBytes_ == 0 && nextOffset_ == 0;
    }
    const uint64_t blocksPerPage = usableBytesPerPage_ / step_;
    const uint64_t carved =
        static_cast<uint64_t>(CountPagesInUse() - 1) * blocksPerPage + nextOffset_ / step_;
    if (carved * blockSize_ != static_cast<uint64_t>(liveBytes_) + freeBytes_) {
        return false;
    }
    // Every free-list entry is a carved block; the walk is bounded so a cycle cannot hang.
    uint64_t freeBlocks = 0;
    for (const Link* link = freeList_; link != nullptr; link = link->next) {
        if (++freeBlocks > carved || !OwnsBlock(link)) {
            return false;
        }
    }
    return freeBlocks * blockSize_ == freeBytes_;
}

IMemoryManager& GetRuntimeHeapManager() {
    return g_runtimeHeap.manager;
}

IMemoryManager* GetCurrentMemoryManager() {
    return t_currentManager;
}

void SetCurrentMemoryManager(IMemoryManager* manager) {
    t_currentManager = manager;
}

void* AllocateMemory(int32_t size) {
    CheckRequestSize(size >= 0 && size <= INT32_MAX - TagSize, __LINE__);
    IMemoryManager* manager =
        t_currentManager != nullptr ? t_currentManager : &GetRuntimeHeapManager();
    void* block = manager->Alloc(size + TagSize);
    if (block == nullptr) {
        GenerateMemoryError();
    }
    *static_cast<IMemoryManager**>(block) = manager;
    return static_cast<char*>(block) + TagSize;
}

void FreeMemory(void* block) {
    if (block == nullptr) {
        return;
    }
    void* tagged = static_cast<char*>(block) - TagSize;
    (*static_cast<IMemoryManager**>(tagged))->Free(tagged);
}

void* AllocateProcessHeap(std::size_t size) {
    void* block = HeapAlloc(GetProcessHeap(), 0, size);
    if (block == nullptr) {
        GenerateMemoryError();
    }
    return block;
}

void FreeProcessHeap(void* block) {
    if (block == nullptr) {
        return;
    }
    TOBJ_ASSERT(HeapFree(GetProcessHeap(), 0, block));
}

void EnableLowFragmentationHeap(const CHeapManager& heapManager) {
    TOBJ_ASSERT(heapManager.GetHeap() != nullptr);
    if (heapManager.GetHeap() == nullptr) {
        return;
    }
    // Asked of the heap directly: this system has no older platform versions that lack
    // the call, so there is nothing to probe for.
    ULONG lowFragmentation = 2;
    HeapSetInformation(heapManager.GetHeap(), HeapCompatibilityInformation, &lowFragmentation,
                       sizeof lowFragmentation);
}

} // namespace TObj
