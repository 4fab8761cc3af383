// The Extended MAPI functions as ordinary symbols that forward to MAPI32.dll.
//
// The program must start on a machine without a mail system, so MAPI32.dll is
// not a load-time dependency: MAPIInitialize loads it and binds every function,
// and the last MAPIUninitialize unloads it again. Loading per initialisation
// (rather than once for the process) keeps the Extended MAPI probe from pinning
// the library: the Simple MAPI transport that may follow loads and unloads it
// once per recipient, as it would if it were the only user.
#include <mutex>

#include "platform/com.h"
#include "platform/mapi_extended.h"
#include "platform/modules.h"

namespace {

struct Binding {
    HMODULE module = nullptr;
    int initializations = 0;
    decltype(&MAPIInitialize) initialize = nullptr;
    decltype(&MAPIUninitialize) uninitialize = nullptr;
    decltype(&MAPILogonEx) logonEx = nullptr;
    decltype(&MAPIAllocateBuffer) allocateBuffer = nullptr;
    decltype(&MAPIFreeBuffer) freeBuffer = nullptr;
    decltype(&HrQueryAllRows) queryAllRows = nullptr;
    decltype(&FreeProws) freeRows = nullptr;
    decltype(&FreePadrlist) freeAddressList = nullptr;
    decltype(&HrGetOneProp) getOneProp = nullptr;
    decltype(&HrSetOneProp) setOneProp = nullptr;
};

constinit std::mutex bindingLock;
constinit Binding binding;

template <class Function>
bool Resolve(HMODULE module, const char* name, Function& function) {
    function = reinterpret_cast<Function>(GetProcAddress(module, name));
    return function != nullptr;
}

// Loads MAPI32.dll and binds every function; false (and nothing loaded) when
// the library or one of the functions is missing.
bool Bind() {
    Binding bound;
    bound.module = LoadLibraryExW(u"MAPI32.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (bound.module == nullptr) {
        return false;
    }
    const HMODULE module = bound.module;
    const bool complete = Resolve(module, "MAPIInitialize", bound.initialize) &&
                          Resolve(module, "MAPIUninitialize", bound.uninitialize) &&
                          Resolve(module, "MAPILogonEx", bound.logonEx) &&
                          Resolve(module, "MAPIAllocateBuffer", bound.allocateBuffer) &&
                          Resolve(module, "MAPIFreeBuffer", bound.freeBuffer) &&
                          Resolve(module, "HrQueryAllRows", bound.queryAllRows) &&
                          Resolve(module, "FreeProws", bound.freeRows) &&
                          Resolve(module, "FreePadrlist", bound.freeAddressList) &&
                          Resolve(module, "HrGetOneProp", bound.getOneProp) &&
                          Resolve(module, "HrSetOneProp", bound.setOneProp);
    if (!complete) {
        FreeLibrary(module);
        return false;
    }
    binding = bound;
    return true;
}

// The calling thread's error information may be an object of the mail system, which a
// later GetErrorInfo (or the thread's end) would call into after the library is gone: it
// is replaced by a copy of this module's own.
void KeepErrorInfoBeyondTheLibrary() {
    IErrorInfo* original = nullptr;
    if (GetErrorInfo(0, &original) != S_OK || original == nullptr) {
        return;
    }
    IErrorInfo* copy = nullptr;
    if (SUCCEEDED(CopyErrorInfoObject(original, &copy))) {
        SetErrorInfo(0, copy);
        copy->Release();
    }
    original->Release();
}

void Unbind() {
    KeepErrorInfoBeyondTheLibrary();
    FreeLibrary(binding.module);
    binding = Binding{};
}

// The bound function while MAPI is initialised, else null.
template <class Function>
Function Bound(Function Binding::*member) {
    std::lock_guard guard(bindingLock);
    return binding.initializations > 0 ? binding.*member : nullptr;
}

} // namespace

extern "C" {

HRESULT MAPIInitialize(LPVOID init) {
    std::lock_guard guard(bindingLock);
    if (binding.module == nullptr && !Bind()) {
        return MAPI_E_NOT_INITIALIZED;
    }
    const HRESULT result = binding.initialize(init);
    if (SUCCEEDED(result)) {
        ++binding.initializations;
    } else if (binding.initializations == 0) {
        Unbind();
    }
    return result;
}

void MAPIUninitialize() {
    std::lock_guard guard(bindingLock);
    if (binding.initializations == 0) {
        return;
    }
    binding.uninitialize();
    if (--binding.initializations == 0) {
        Unbind();
    }
}

HRESULT MAPILogonEx(ULONG_PTR uiParam, LPTSTR profileName, LPTSTR password, ULONG flags,
                    LPMAPISESSION* session) {
    auto function = Bound(&Binding::logonEx);
    return function == nullptr ? MAPI_E_NOT_INITIALIZED
                               : function(uiParam, profileName, password, flags, session);
}

SCODE MAPIAllocateBuffer(ULONG size, LPVOID* buffer) {
    auto function = Bound(&Binding::allocateBuffer);
    return function == nullptr ? MAPI_E_NOT_INITIALIZED : function(size, buffer);
}

ULONG MAPIFreeBuffer(LPVOID buffer) {
    if (buffer == nullptr) {
        return 0;
    }
    auto function = Bound(&Binding::freeBuffer);
    return function == nullptr ? static_cast<ULONG>(MAPI_E_NOT_INITIALIZED) : function(buffer);
}

HRESULT HrQueryAllRows(LPMAPITABLE table, LPSPropTagArray tags, LPSRestriction restriction,
                       LPSSortOrderSet sortOrder, LONG rowsMax, LPSRowSet* rows) {
    auto function = Bound(&Binding::queryAllRows);
    return function == nullptr ? MAPI_E_NOT_INITIALIZED
                               : function(table, tags, restriction, sortOrder, rowsMax, rows);
}

void FreeProws(LPSRowSet rows) {
    if (auto function = Bound(&Binding::freeRows); function != nullptr) {
        function(rows);
    }
}

void FreePadrlist(LPADRLIST list) {
    if (auto function = Bound(&Binding::freeAddressList); function != nullptr) {
        function(list);
    }
}

HRESULT HrGetOneProp(LPMAPIPROP object, ULONG tag, LPSPropValue* value) {
    auto function = Bound(&Binding::getOneProp);
    return function == nullptr ? MAPI_E_NOT_INITIALIZED : function(object, tag, value);
}

HRESULT HrSetOneProp(LPMAPIPROP object, LPSPropValue value) {
    auto function = Bound(&Binding::setOneProp);
    return function == nullptr ? MAPI_E_NOT_INITIALIZED : function(object, value);
}

} // extern "C"
