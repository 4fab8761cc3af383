#include "resourceinfo.h"

#include "errors.h"
#include "platform/sync.h"
#include "sort.h"

namespace TObj {
namespace {

constexpr char16_t SourceName[] = u"resourceinfo";

using GetResourceIdFunction = uint32_t (*)(const char16_t* name);
using NumberOfMessagesFunction = int32_t (*)();
using GetMessageNameFunction = const char16_t* (*)(int32_t index);

// A registered module with the entry points it exports (each null when absent).
struct CResourceModule {
    HMODULE module = nullptr;
    GetResourceIdFunction getResourceId = nullptr;
    NumberOfMessagesFunction numberOfMessages = nullptr;
    GetMessageNameFunction getMessageName = nullptr;
};

CResourceModule DescribeModule(HMODULE module) {
    CResourceModule record;
    record.module = module;
    record.getResourceId =
        reinterpret_cast<GetResourceIdFunction>(GetProcAddress(module, "GetResourceID"));
    record.numberOfMessages =
        reinterpret_cast<NumberOfMessagesFunction>(GetProcAddress(module, "NumberOfMessages"));
    record.getMessageName =
        reinterpret_cast<GetMessageNameFunction>(GetProcAddress(module, "GetMessageName"));
    return record;
}

class CResourceBase {
public:
    CResourceBase() { InitializeCriticalSection(&lock_); }
    ~CResourceBase() { DeleteCriticalSection(&lock_); }
    CResourceBase(const CResourceBase&) = delete;
    CResourceBase& operator=(const CResourceBase&) = delete;

    CRITICAL_SECTION& Lock() { return lock_; }
    CArray<CResourceModule>& NeutralModules() { return neutralModules_; }
    bool IsInitialized() const { return initialized_; }
    void SetInitialized(bool initialized) { initialized_ = initialized; }
    int32_t CurrentLanguage() const { return currentLanguage_; }
    void SetCurrentLanguage(int32_t code) { currentLanguage_ = code; }

    int32_t FindNeutral(HMODULE module) const {
        for (int32_t i = 0; i < neutralModules_.GetCount(); ++i) {
            if (neutralModules_[i].module == module) {
                return i;
            }
        }
        return -1;
    }

private:
    CRITICAL_SECTION lock_;
    CArray<CResourceModule> neutralModules_;
    bool initialized_ = false;
    int32_t currentLanguage_ = -1;
};

class CResourceBaseLock {
public:
    explicit CResourceBaseLock(CResourceBase& base) : lock_(base.Lock()) {
        EnterCriticalSection(&lock_);
    }
    ~CResourceBaseLock() { LeaveCriticalSection(&lock_); }
    CResourceBaseLock(const CResourceBaseLock&) = delete;
    CResourceBaseLock& operator=(const CResourceBaseLock&) = delete;

private:
    CRITICAL_SECTION& lock_;
};

// Created before the messages and modules of ordinary static initialization register,
// and destroyed after they have gone (see privateallocators.h for the priorities).
[[gnu::init_priority(104)]] CResourceBase g_resourceBase;

// The executable is its own resource module for as long as the library is loaded.
struct CExecutableRegistration {
    CExecutableRegistration() { AddResourceModule(GetModuleHandleW(nullptr)); }
    ~CExecutableRegistration() { RemoveResourceModule(GetModuleHandleW(nullptr)); }
};
[[gnu::init_priority(106)]] CExecutableRegistration g_executableRegistration;

bool AskModule(const CResourceModule& record, const CUnicodeString& name, CUnicodeString& text) {
    if (record.getResourceId == nullptr) {
        return false;
    }
    const uint32_t id = record.getResourceId(name.GetString());
    // An empty string resource does not define the message: the next module may.
    return id != 0 && text.LoadString(record.module, id);
}

void AppendModuleNames(const CResourceModule& record, CArray<CUnicodeString>& names) {
    if (record.numberOfMessages == nullptr || record.getMessageName == nullptr) {
        return;
    }
    const int32_t count = record.numberOfMessages();
    for (int32_t i = 0; i < count; ++i) {
        const char16_t* name = record.getMessageName(i);
        if (name != nullptr) {
            names.Append(CUnicodeString(name));
        }
    }
}

} // namespace

void AddResourceModule(HMODULE module) {
    CResourceBaseLock guard(g_resourceBase);
    CArray<CResourceModule>& modules = g_resourceBase.NeutralModules();
    const int32_t index = g_resourceBase.FindNeutral(module);
    if (index >= 0) {
        const CResourceModule record = modules[index];
        modules.RemoveAt(index);
        modules.Append(record);
        return;
    }
    modules.Append(DescribeModule(module));
}

void RemoveResourceModule(HMODULE module) {
    CResourceBaseLock guard(g_resourceBase);
    const int32_t index = g_resourceBase.FindNeutral(module);
    TOBJ_ASSERT(index >= 0);
    if (index >= 0) {
        g_resourceBase.NeutralModules().RemoveAt(index);
    }
}

void InitializeResourceBase() {
    CResourceBaseLock guard(g_resourceBase);
    g_resourceBase.SetInitialized(true);
}

void DeinitializeResourceBase() {
    CResourceBaseLock guard(g_resourceBase);
    g_resourceBase.SetCurrentLanguage(-1);
    g_resourceBase.SetInitialized(false);
}

bool FindMessageText(const CUnicodeString& name, CUnicodeString& text) {
    CResourceBaseLock guard(g_resourceBase);
    const CArray<CResourceModule>& modules = g_resourceBase.NeutralModules();
    for (int32_t i = modules.GetCount() - 1; i >= 0; --i) {
        if (AskModule(modules[i], name, text)) {
            return true;
        }
    }
    text = CUnicodeString();
    return false;
}

void GetAllMessageNames(CArray<CUnicodeString>& names) {
    names.RemoveAll();
    {
        CResourceBaseLock guard(g_resourceBase);
        const CArray<CResourceModule>& modules = g_resourceBase.NeutralModules();
        for (int32_t i = modules.GetCount() - 1; i >= 0; --i) {
            AppendModuleNames(modules[i], names);
        }
    }
    SortUnique(names);
}

} // namespace TObj
