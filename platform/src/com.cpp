/*
 * Supplies BSTR strings, a per-thread error-information slot and a minimal IErrorInfo object in
 * the COM style. A BSTR is a malloc block whose text follows an 8-byte header holding the byte
 * count, so SysAllocStringLen, SysStringLen and SysFreeString must agree on that layout.
 * CreateErrorInfoObject builds an ErrorInfo that holds its own BSTR copies. SetErrorInfo parks a
 * reference in the calling thread's slot, and GetErrorInfo hands that reference back and empties
 * the slot. OleInitialize and OleUninitialize only keep a per-thread count.
 */
#include "platform/com.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// A BSTR points just past a 32-bit byte count. The block starts 8 bytes before the text
// (the count sits in the upper half) so that the text is as aligned as the allocation.
constexpr size_t BstrHeader = 8;

// Only valid for a BSTR made by SysAllocStringLen, whose header lies just before the text.
DWORD* BstrByteCount(BSTR text) {
    return reinterpret_cast<DWORD*>(reinterpret_cast<char*>(text) - sizeof(DWORD));
}

size_t StringLength(const OLECHAR* text) {
    size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

// Holds at most one counted reference to an IErrorInfo for one thread; copying is deleted so that
// the reference can never be released twice.
class ThreadErrorSlot {
public:
    ThreadErrorSlot() = default;
    ThreadErrorSlot(const ThreadErrorSlot&) = delete;
    ThreadErrorSlot& operator=(const ThreadErrorSlot&) = delete;
    // A thread that ends with error information still set must not leak it.
    ~ThreadErrorSlot() { Replace(nullptr); }

    // Hands the held reference to the caller without releasing it and empties the slot, so the
    // caller must Release what it gets.
    IErrorInfo* Take() {
        IErrorInfo* held = object_;
        object_ = nullptr;
        return held;
    }
    // AddRef comes before the old object's Release, so replacing an object with itself never lets
    // its count reach zero in between.
    void Replace(IErrorInfo* object) {
        if (object != nullptr) {
            object->AddRef();
        }
        IErrorInfo* previous = object_;
        object_ = object;
        if (previous != nullptr) {
            previous->Release();
        }
    }

private:
    IErrorInfo* object_ = nullptr;
};

thread_local ThreadErrorSlot threadErrorInfo;
// Per-thread nesting count of OleInitialize calls; nothing else is initialised.
thread_local ULONG oleInitCount = 0;

BSTR CopyOrNull(const OLECHAR* text) {
    return text == nullptr ? nullptr : SysAllocString(text);
}

// Starts with one reference, owned by its creator; the destructor is private, so only Release can
// delete it. It owns both BSTRs, and either may be null.
class ErrorInfo final : public IErrorInfo {
public:
    ErrorInfo(BSTR source, BSTR description) : source_(source), description_(description) {}
    ErrorInfo(const ErrorInfo&) = delete;
    ErrorInfo& operator=(const ErrorInfo&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IErrorInfo)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *object = static_cast<IErrorInfo*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        const ULONG remaining = --references_;
        if (remaining == 0) {
            delete this;
        }
        return remaining;
    }
    // No interface GUID is recorded, so a value-initialised GUID is reported.
    HRESULT GetGUID(GUID* guid) override {
        if (guid == nullptr) {
            return E_POINTER;
        }
        *guid = GUID{};
        return S_OK;
    }
    HRESULT GetSource(BSTR* source) override { return CopyOut(source_, source); }
    HRESULT GetDescription(BSTR* description) override {
        return CopyOut(description_, description);
    }
    // No help file is kept, so this reports a null BSTR with S_OK.
    HRESULT GetHelpFile(BSTR* helpFile) override { return CopyOut(nullptr, helpFile); }
    HRESULT GetHelpContext(DWORD* helpContext) override {
        if (helpContext == nullptr) {
            return E_POINTER;
        }
        *helpContext = 0;
        return S_OK;
    }

private:
    ~ErrorInfo() {
        SysFreeString(source_);
        SysFreeString(description_);
    }

    // Copies with the stored length rather than up to the first zero, so embedded zero units
    // survive; a null held string gives a null out string and S_OK.
    static HRESULT CopyOut(BSTR held, BSTR* out) {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (held == nullptr) {
            return S_OK;
        }
        *out = SysAllocStringLen(held, SysStringLen(held));
        return *out == nullptr ? E_OUTOFMEMORY : S_OK;
    }

    std::atomic<ULONG> references_{1};
    BSTR source_;
    BSTR description_;
};

} // namespace

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IErrorInfo = {
    0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

bool IsEqualGUID(const GUID& left, const GUID& right) {
    return left.Data1 == right.Data1 && left.Data2 == right.Data2 && left.Data3 == right.Data3 &&
           std::memcmp(left.Data4, right.Data4, sizeof(left.Data4)) == 0;
}

HRESULT CreateErrorInfoObject(LPCOLESTR source, LPCOLESTR description, IErrorInfo** errorInfo) {
    if (errorInfo == nullptr) {
        return E_POINTER;
    }
    *errorInfo = nullptr;
    BSTR sourceCopy = CopyOrNull(source);
    BSTR descriptionCopy = CopyOrNull(description);
    ErrorInfo* object = nullptr;
    // A null input may stay null, but a non-null input whose copy came back null means an
    // allocation failed.
    if ((source == nullptr || sourceCopy != nullptr) &&
        (description == nullptr || descriptionCopy != nullptr)) {
        object = new (std::nothrow) ErrorInfo(sourceCopy, descriptionCopy);
    }
    // On any failure both copies are freed (SysFreeString ignores null) and the out pointer stays
    // null.
    if (object == nullptr) {
        SysFreeString(sourceCopy);
        SysFreeString(descriptionCopy);
        return E_OUTOFMEMORY;
    }
    *errorInfo = object;
    return S_OK;
}

HRESULT CopyErrorInfoObject(IErrorInfo* original, IErrorInfo** copy) {
    if (copy == nullptr) {
        return E_POINTER;
    }
    *copy = nullptr;
    if (original == nullptr) {
        return E_POINTER;
    }
    BSTR source = nullptr;
    BSTR description = nullptr;
    // A getter that fails is treated as an absent string rather than failing the copy.
    if (FAILED(original->GetSource(&source))) {
        source = nullptr;
    }
    if (FAILED(original->GetDescription(&description))) {
        description = nullptr;
    }
    // CreateErrorInfoObject makes its own copies, so the fetched strings are freed here whatever
    // the result.
    const HRESULT result = CreateErrorInfoObject(source, description, copy);
    SysFreeString(source);
    SysFreeString(description);
    return result;
}

extern "C" {

BSTR SysAllocString(const OLECHAR* text) {
    if (text == nullptr) {
        return nullptr;
    }
    const size_t length = StringLength(text);
    // Lengths beyond 32 bits are refused here; SysAllocStringLen then applies the tighter byte
    // limit.
    if (length > UINT32_MAX) {
        return nullptr;
    }
    return SysAllocStringLen(text, static_cast<UINT>(length));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    // The byte count must fit the 32-bit prefix.
    if (length > (UINT32_MAX - sizeof(OLECHAR)) / sizeof(OLECHAR)) {
        return nullptr;
    }
    // With 2-byte units, length 3 gives 6 bytes, a block of 8 + 6 + 2 = 16 bytes, and a prefix of
    // 6.
    const size_t bytes = size_t{length} * sizeof(OLECHAR);
    char* block = static_cast<char*>(std::malloc(BstrHeader + bytes + sizeof(OLECHAR)));
    if (block == nullptr) {
        return nullptr;
    }
    BSTR result = reinterpret_cast<BSTR>(block + BstrHeader);
    *BstrByteCount(result) = static_cast<DWORD>(bytes);
    // A null text gives a zero-filled string of the requested length.
    if (text != nullptr) {
        std::memcpy(result, text, bytes);
    } else {
        std::memset(result, 0, bytes);
    }
    // The terminator lies outside the counted bytes, so the text can also be read as
    // zero-terminated.
    result[length] = 0;
    return result;
}

void SysFreeString(BSTR text) {
    if (text != nullptr) {
        // Frees from the block start, 8 bytes before the text; only strings from SysAllocStringLen
        // may be passed.
        std::free(reinterpret_cast<char*>(text) - BstrHeader);
    }
}

UINT SysStringLen(BSTR text) {
    // The length comes from the stored byte count, not from a scan for a terminator; a null BSTR
    // has length 0.
    return text == nullptr ? 0 : static_cast<UINT>(*BstrByteCount(text) / sizeof(OLECHAR));
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** errorInfo) {
    if (errorInfo == nullptr) {
        return E_POINTER;
    }
    *errorInfo = nullptr;
    if (reserved != 0) {
        return E_INVALIDARG;
    }
    *errorInfo = threadErrorInfo.Take();
    return *errorInfo == nullptr ? S_FALSE : S_OK;
}

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* errorInfo) {
    if (reserved != 0) {
        return E_INVALIDARG;
    }
    // The slot takes its own reference, so the caller keeps its own; null clears the slot.
    threadErrorInfo.Replace(errorInfo);
    return S_OK;
}

HRESULT OleInitialize(LPVOID reserved) {
    if (reserved != nullptr) {
        return E_INVALIDARG;
    }
    // Only the first call on a thread whose count is zero returns S_OK; nested calls return
    // S_FALSE.
    return ++oleInitCount == 1 ? S_OK : S_FALSE;
}

void OleUninitialize() {
    // Extra calls leave the count at zero instead of wrapping it.
    if (oleInitCount > 0) {
        --oleInitCount;
    }
}

// Plain malloc and free, so memory from CoTaskMemAlloc must go back through CoTaskMemFree or free.
LPVOID CoTaskMemAlloc(SIZE_T bytes) {
    return std::malloc(bytes);
}

void CoTaskMemFree(LPVOID memory) {
    std::free(memory);
}

} // extern "C"
