// Run-time loading of a module and typed pointers to its exported functions.
#pragma once

#include <cstdint>

#include "errors.h"
#include "platform/modules.h"
#include "unicodestring.h"

namespace TObj {

// LoadLibraryExW with LOAD_WITH_ALTERED_SEARCH_PATH. A module's initialisation may run
// library code that changes the thread's catcher mark; the caller's mark is put back
// afterwards. The last error is that of the load.
HMODULE LoadModuleKeepingCatcherMark(const CUnicodeString& fileName);

// One module loaded by name. The object owns what it loaded and frees it on Free or
// destruction; a borrowed handle (see Attach) is only forgotten.
class CDll {
public:
    CDll() = default;
    CDll(const CDll&) = delete;
    CDll& operator=(const CDll&) = delete;
    virtual ~CDll();

    // Loads name through the system's module search. Loading while a module is loaded is
    // an internal error. A failure raises the system error (out of memory as the library's
    // memory error) and leaves the object empty. The thread's catcher mark is the same
    // afterwards whatever the module's own initialisation did to it.
    void Load(const CUnicodeString& name);
    // Unloads an owned module; the handle becomes null in every case.
    virtual void Free();
    // Takes a module loaded elsewhere without owning it; Free only forgets it. Attaching
    // while a module is loaded is an internal error.
    void Attach(HMODULE module);

    bool IsLoaded() const noexcept { return module_ != nullptr; }
    HMODULE GetHandle() const noexcept { return module_; }
    // The loaded module's full path; asking an empty object is an internal error.
    CUnicodeString GetFileName() const;
    // The export's address; a missing export raises ERR_CANT_LOAD_DLL naming the module's
    // path and the function. Asking an empty object is an internal error.
    FARPROC GetFunction(const CUnicodeString& name) const;

private:
    HMODULE module_ = nullptr;
    int32_t isOwner = 0; // 1: loaded here and freed here; 0: borrowed
};

// The internal error of handing out an empty CDllFunction; out of line so the template
// stays small.
void ReportEmptyDllFunction();

// A typed pointer to one export. It does not own the module: after the CDll frees it, the
// value is stale until assigned again, and must not be called in between.
template <class Function>
class CDllFunction {
public:
    CDllFunction() = default;
    CDllFunction& operator=(FARPROC address) noexcept {
        function_ = reinterpret_cast<Function*>(address);
        return *this;
    }

    bool IsEmpty() const noexcept { return function_ == nullptr; }
    // The pointer for a call; handing out an empty one is an internal error.
    Function* Get() const {
        if (function_ == nullptr) {
            ReportEmptyDllFunction();
        }
        return function_;
    }
    // Calls the function. When the holder is empty and the internal error was only shown
    // (no catcher on the thread), the call is abandoned rather than made through null.
    template <class... Arguments>
    auto operator()(Arguments&&... arguments) const {
        Function* function = Get();
        if (function == nullptr) {
            GenerateAbort();
        }
        return function(static_cast<Arguments&&>(arguments)...);
    }

private:
    Function* function_ = nullptr;
};

} // namespace TObj
