#include "resourceinfo.h"

#include "alloc.h"
#include "dynamicbitset.h"
#include "errors.h"
#include "libraryflags.h"
#include "lockguard.h"
#include "map.h"
#include "message.h"
#include "messagehandlers.h"
#include "platform/codepage.h"
#include "platform/debug.h"
#include "platform/files.h"
#include "platform/locale.h"
#include "platform/resources.h"
#include "platform/sync.h"
#include "sort.h"
#include "staticorder.h"
#include "versioninfo.h"

namespace TObj {
namespace {

constexpr char16_t SourceName[] = u"resourceinfo";

const CMessage ErrCantLoadDll(u"ERR_CANT_LOAD_DLL");
// The display name of a resource module's language, read from each candidate.
const CMessage CURRENT_LANGUAGE_NAME(u"CURRENT_LANGUAGE_NAME");
// The failures of resources other than texts (bitmaps, fonts and the like). This program
// loads none, but the library registers them so that the message dumps list every name it
// may ask the resource modules for.
const CMessage ERR_CANT_LOAD_RESOURCE(u"ERR_CANT_LOAD_RESOURCE");
const CMessage ERR_NO_GDI_RESOURCE(u"ERR_NO_GDI_RESOURCE");

// --- The language table ------------------------------------------------------------------

struct CLanguageRow {
    uint16_t codePage; // the ANSI code page typical of the language; 0 where none is
    LANGID language;   // 0 for a code without a language
};

constexpr int32_t LanguageCount = 70;

// Indexed by language code, one row per code with the language it stands for. The codes
// are fixed: resource DLLs carry them in their names. A code without a language is kept
// free; its DLLs can be found but not made current.
constexpr CLanguageRow LanguageTable[LanguageCount] = {
    {0, 0x0409},    //  0 English
    {1251, 0x0419}, //  1 Russian
    {1252, 0x0407}, //  2 German
    {1252, 0x040C}, //  3 French
    {1251, 0x0422}, //  4 Ukrainian
    {1252, 0x040A}, //  5 Spanish
    {1252, 0x0410}, //  6 Italian
    {1252, 0x0413}, //  7 Dutch
    {1252, 0x0406}, //  8 Danish
    {1252, 0x041D}, //  9 Swedish
    {1252, 0x040B}, // 10 Finnish
    {1252, 0x0414}, // 11 Norwegian (Bokmal)
    {0, 0},         // 12 no language
    {1252, 0x0816}, // 13 Portuguese (Portugal)
    {1250, 0x041B}, // 14 Slovak
    {1250, 0x0415}, // 15 Polish
    {1250, 0x0405}, // 16 Czech
    {1250, 0x040E}, // 17 Hungarian
    {1257, 0x0427}, // 18 Lithuanian
    {1257, 0x0426}, // 19 Latvian
    {1257, 0x0425}, // 20 Estonian
    {1252, 0x040F}, // 21 Icelandic
    {1253, 0x0408}, // 22 Greek
    {1251, 0x0402}, // 23 Bulgarian
    {1254, 0x041F}, // 24 Turkish
    {0, 0x0444},    // 25 Tatar
    {0, 0x0411},    // 26 Japanese
    {1252, 0x0416}, // 27 Portuguese (Brazil)
    {1252, 0x0813}, // 28 Dutch (Belgium)
    {1255, 0x040D}, // 29 Hebrew
    {0, 0},         // 30 no language
    {0, 0},         // 31 no language
    {0, 0},         // 32 no language
    {0, 0},         // 33 no language
    {0, 0x0439},    // 34 Hindi
    {1251, 0x0C1A}, // 35 Serbian (Cyrillic)
    {1250, 0x041A}, // 36 Croatian
    {1250, 0x0418}, // 37 Romanian
    {1250, 0x0424}, // 38 Slovenian
    {1252, 0x0403}, // 39 Catalan
    {1251, 0x042F}, // 40 Macedonian
    {0, 0},         // 41 no language
    {1251, 0x043F}, // 42 Kazakh
    {0, 0},         // 43 no language
    {0, 0},         // 44 no language
    {0, 0},         // 45 no language
    {0, 0},         // 46 no language
    {0, 0},         // 47 no language
    {0, 0},         // 48 no language
    {0, 0},         // 49 no language
    {0, 0},         // 50 no language
    {0, 0},         // 51 no language
    {0, 0},         // 52 no language
    {0, 0},         // 53 no language
    {0, 0},         // 54 no language
    {0, 0},         // 55 no language
    {0, 0},         // 56 no language
    {0, 0},         // 57 no language
    {0, 0},         // 58 no language
    {0, 0},         // 59 no language
    {0, 0},         // 60 no language
    {0, 0},         // 61 no language
    {0, 0},         // 62 no language
    {0, 0x0412},    // 63 Korean
    {0, 0x0804},    // 64 Chinese (Simplified)
    {0, 0x0404},    // 65 Chinese (Traditional)
    {0, 0},         // 66 no language
    {0, 0},         // 67 no language
    {0, 0},         // 68 no language
    {0, 0x041E},    // 69 Thai
};

// Family DLLs may carry codes up to this one; those without a table row cannot be made
// current, since nothing says which locale they need.
constexpr int32_t HighestFamilyCode = 127;

constexpr LANGID PrimaryLanguage(LANGID language) {
    return static_cast<LANGID>(language & 0x3FF);
}

bool IsLocaleInstalled(int32_t code) {
    TOBJ_ASSERT(code >= 0 && code < LanguageCount);
    if (code < 0 || code >= LanguageCount) {
        return false;
    }
    return IsValidLocale(MAKELCID(LanguageTable[code].language, 0), LCID_INSTALLED) != FALSE;
}

// --- Modules -----------------------------------------------------------------------------

using GetResourceIdFunction = uint32_t (*)(const char16_t* name);
using NumberOfMessagesFunction = int32_t (*)();
using GetMessageNameFunction = const char16_t* (*)(int32_t index);

// A module with the entry points it exports (each null when absent). An owned module was
// loaded by the resource base and is freed with the list that holds its record.
struct CResourceModule {
    HMODULE module = nullptr;
    bool owned = false;
    GetResourceIdFunction getResourceId = nullptr;
    NumberOfMessagesFunction numberOfMessages = nullptr;
    GetMessageNameFunction getMessageName = nullptr;
};

CResourceModule DescribeModule(HMODULE module, bool owned) {
    CResourceModule record;
    record.module = module;
    record.owned = owned;
    record.getResourceId =
        reinterpret_cast<GetResourceIdFunction>(GetProcAddress(module, "GetResourceID"));
    record.numberOfMessages =
        reinterpret_cast<NumberOfMessagesFunction>(GetProcAddress(module, "NumberOfMessages"));
    record.getMessageName =
        reinterpret_cast<GetMessageNameFunction>(GetProcAddress(module, "GetMessageName"));
    return record;
}

void FreeRecord(const CResourceModule& record) {
    if (record.owned) {
        FreeLibrary(record.module);
    }
}

int32_t FindRecord(const CArray<CResourceModule>& records, HMODULE module) {
    for (int32_t i = 0; i < records.GetCount(); ++i) {
        if (records[i].module == module) {
            return i;
        }
    }
    return -1;
}

// The modules of one language, shared by everything that uses the language.
struct CModuleList : CAllocatedOn<RuntimeHeap> {
    CModuleList() = default;
    ~CModuleList() {
        for (const CResourceModule& record : records) {
            FreeRecord(record);
        }
    }
    CModuleList(const CModuleList&) = delete;
    CModuleList& operator=(const CModuleList&) = delete;

    CArray<CResourceModule> records;
    int32_t useCount = 0;
};

// The library's debug trace; the platform discards it unless asked to show it.
void Trace(const char16_t* format, const CUnicodeString& argument) {
    OutputDebugStringW(CUnicodeString::Format(format, argument).GetString());
}

// Loads a candidate with the loader's steps but without a record in the library's module
// table: the resource base frees what it loads itself.
HMODULE LoadResourceLibrary(const CUnicodeString& path) {
    CArray<char16_t> buffer;
    DWORD size = MAX_PATH;
    for (;;) {
        buffer.SetSize(static_cast<int32_t>(size));
        const DWORD length =
            SearchPathW(nullptr, path.GetString(), nullptr, size, buffer.GetData(), nullptr);
        if (length == 0) {
            return nullptr;
        }
        if (length < size) {
            break;
        }
        size *= 2;
    }
    CUnicodeString fullPath(buffer.GetData());
    fullPath.MakeLower();
    return LoadLibraryExW(fullPath.GetString(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// --- Families ----------------------------------------------------------------------------

CUnicodeString InFolder(const CUnicodeString& folder, const CUnicodeString& name) {
    const int32_t length = folder.GetLength();
    if (length == 0 || folder.GetString()[length - 1] == u'/' ||
        folder.GetString()[length - 1] == u'\\') {
        return folder + name;
    }
    return folder + u"/" + name;
}

struct CModuleFamily : CAllocatedOn<RuntimeHeap> {
    CModuleFamily(const CUnicodeString& familyPrefix, const CUnicodeString& familyFolder)
        : prefix(familyPrefix), folder(familyFolder) {}

    CUnicodeString CandidatePath(int32_t code) const {
        return InFolder(folder, prefix + CUnicodeString::FromInteger(code) + u".dll");
    }

    CUnicodeString prefix;
    CUnicodeString folder;
    bool scanned = false;
    CDynamicBitSet languages;
    CMap<int32_t, CUnicodeString> names;
};

bool IsResourceDll(const CUnicodeString& path) {
    CVersionInfo version;
    version.Load(path);
    return version.GetString(CUnicodeString(u"FileDescription")).CompareNoCase(u"Resource DLL") ==
           0;
}

// The family's DLL for code, loaded and described; a null module when there is none.
CResourceModule OpenCandidate(const CModuleFamily& family, int32_t code, CUnicodeString& path) {
    path = family.CandidatePath(code);
    if (GetFileAttributesW(path.GetString()) == INVALID_FILE_ATTRIBUTES) {
        Trace(u"TarnObjects: Resource DLL %s not found.\n", path);
        return {};
    }
    if (!IsResourceDll(path)) {
        Trace(u"TarnObjects: Resource DLL candidate %s has invalid version info\n", path);
        return {};
    }
    const HMODULE module = LoadResourceLibrary(path);
    if (module == nullptr) {
        Trace(u"TarnObjects: Can't load resource DLL %s.\n", path);
        return {};
    }
    Trace(u"TarnObjects: Resource DLL %s is loaded.\n", path);
    return DescribeModule(module, true);
}

bool AskModule(const CResourceModule& record, const CUnicodeString& name, CUnicodeString& text) {
    if (record.getResourceId == nullptr) {
        return false;
    }
    const uint32_t id = record.getResourceId(name.GetString());
    // An empty string resource does not define the message: the next module may.
    return id != 0 && text.LoadString(record.module, id);
}

// The language code that a DLL's file name gives after the prefix, or -1 when it gives
// none: white space around the number is allowed, anything else is not.
int32_t CodeFromFileName(const char16_t* fileName, int32_t prefixLength) {
    const CUnicodeString name(fileName);
    constexpr int32_t ExtensionLength = 4; // ".dll", which the search mask requires
    const int32_t length = name.GetLength() - ExtensionLength - prefixLength;
    int32_t code = -1;
    if (length <= 0 ||
        !CUnicodeString::ParseInteger(name.GetString() + prefixLength, length, code)) {
        return -1;
    }
    return code >= 0 && code <= HighestFamilyCode ? code : -1;
}

void ScanCandidate(CModuleFamily& family, int32_t code) {
    CUnicodeString path;
    const CResourceModule record = OpenCandidate(family, code, path);
    if (record.module == nullptr) {
        return;
    }
    family.languages.Set(code);
    CUnicodeString name;
    AskModule(record, CUnicodeString(CURRENT_LANGUAGE_NAME.GetName()), name);
    family.names.Set(code, name);
    FreeRecord(record);
}

void ScanFamily(CModuleFamily& family) {
    for (int32_t code = family.languages.FindNextSet(-1); code >= 0;
         code = family.languages.FindNextSet(code)) {
        family.languages.Clear(code);
    }
    family.names.RemoveAll();
    const CUnicodeString mask = InFolder(family.folder, family.prefix + u"*.dll");
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(mask.GetString(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const int32_t code = CodeFromFileName(found.cFileName, family.prefix.GetLength());
            if (code >= 0) {
                ScanCandidate(family, code);
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    family.scanned = true;
}

// --- The resource base -------------------------------------------------------------------

// Texts the resource base has to show, kept until its lock has been left: showing a text
// takes the message handlers' lock, and a handler looks texts up here, under this lock, so
// showing while holding it would take the two locks in the other order.
class CNotices {
public:
    void Add(const CUnicodeString& text, uint32_t flags) { notices_.Append(CNotice{text, flags}); }
    void Show() const {
        for (const CNotice& notice : notices_) {
            ShowMessage(notice.text, notice.flags);
        }
    }

private:
    struct CNotice {
        CUnicodeString text;
        uint32_t flags;
    };
    CArray<CNotice> notices_;
};

struct CAvailableLanguage {
    int32_t code = NoLanguage;
    CUnicodeString name;
};

// Released module lists would be kept here for a language that comes back; this library
// keeps none, so a released list is freed at once.
constexpr int32_t ReleasedListCacheCapacity = 0;

struct CReleasedList {
    int32_t code = NoLanguage;
    CModuleList* list = nullptr;
};

class CResourceBase {
public:
    CResourceBase() { InitializeCriticalSection(&lock_); }
    ~CResourceBase() {
        Deinitialize();
        DeleteCriticalSection(&lock_);
    }
    CResourceBase(const CResourceBase&) = delete;
    CResourceBase& operator=(const CResourceBase&) = delete;

    CRITICAL_SECTION& Lock() { return lock_; }

    // Neutral modules.
    void AddNeutral(HMODULE module);
    void RemoveNeutral(HMODULE module);

    // Families, languages and the current language.
    void AddFamily(const CUnicodeString& prefix, const CUnicodeString& folder);
    void Initialize(CNotices& notices);
    void Deinitialize();
    int32_t IndexOfLanguage(int32_t code);
    CUnicodeString LanguageName(int32_t code);
    void SetCurrent(int32_t code, CNotices& notices);
    int32_t Current() const { return currentLanguage_; }

    // The modules a lookup asks, in the order it asks them; stops when visit says so.
    template <class Visit>
    bool VisitLookupModules(Visit visit);

private:
    void FindAvailableLanguages();
    void ReportMissingModules(CNotices& notices) const;
    int32_t ChooseDefaultLanguage();
    CModuleList& AcquireModuleList(int32_t code);
    CModuleList* TakeReleasedList(int32_t code);
    void ReleaseModuleList(int32_t code);
    void LoadLanguageModules(int32_t code, CModuleList& list, CNotices& notices);
    void FreeModuleLists();

    CRITICAL_SECTION lock_;
    bool initialized_ = false;
    CArray<CModuleFamily*> families_;
    CArray<CAvailableLanguage> languages_;
    CMap<int32_t, int32_t> languageIndexes_;
    CArray<CResourceModule> neutralModules_;
    CMap<int32_t, CModuleList*> moduleLists_;
    CArray<CReleasedList> releasedLists_;
    int32_t currentLanguage_ = NoLanguage;
};

// The lock, with the library's default memory manager current: the base's lists and the
// texts it hands out never live in a thread's private heap.
class CResourceBaseLock {
public:
    explicit CResourceBaseLock(CResourceBase& base) : lock_(base.Lock()), memory_(nullptr) {}

private:
    CLockGuard lock_;
    CMemoryManagerScope memory_;
};

thread_local int32_t t_threadLanguage = NoLanguage;

void CResourceBase::AddNeutral(HMODULE module) {
    const int32_t index = FindRecord(neutralModules_, module);
    if (index >= 0) {
        const CResourceModule record = neutralModules_[index];
        neutralModules_.RemoveAt(index);
        neutralModules_.Append(record);
        return;
    }
    neutralModules_.Append(DescribeModule(module, false));
}

void CResourceBase::RemoveNeutral(HMODULE module) {
    const int32_t index = FindRecord(neutralModules_, module);
    TOBJ_ASSERT(index >= 0);
    if (index >= 0) {
        neutralModules_.RemoveAt(index);
    }
}

void CResourceBase::AddFamily(const CUnicodeString& prefix, const CUnicodeString& folder) {
    TOBJ_ASSERT(!initialized_);
    families_.Append(new CModuleFamily(prefix, folder));
}

void CResourceBase::Initialize(CNotices& notices) {
    FindAvailableLanguages();
    if (IsLibraryFlagSet(CheckAllResourceModulesExistance)) {
        ReportMissingModules(notices);
    }
    initialized_ = true;
    if (!languages_.IsEmpty()) {
        const int32_t code = ChooseDefaultLanguage();
        if (code != NoLanguage) {
            SetCurrent(code, notices);
        }
    }
}

void CResourceBase::Deinitialize() {
    FreeModuleLists();
    for (CModuleFamily* family : families_) {
        delete family;
    }
    families_.RemoveAll();
    languages_.RemoveAll();
    languageIndexes_.RemoveAll();
    currentLanguage_ = NoLanguage;
    initialized_ = false;
}

void CResourceBase::FreeModuleLists() {
    for (auto& node : moduleLists_) {
        delete node.value;
    }
    moduleLists_.RemoveAll();
    for (const CReleasedList& released : releasedLists_) {
        delete released.list;
    }
    releasedLists_.RemoveAll();
}

// The codes every family has a DLL for, ascending, each with the first name a family
// gives it.
void CResourceBase::FindAvailableLanguages() {
    languages_.RemoveAll();
    languageIndexes_.RemoveAll();
    for (CModuleFamily* family : families_) {
        if (!family->scanned) {
            ScanFamily(*family);
        }
    }
    if (families_.IsEmpty()) {
        return;
    }
    for (int32_t code = 0; code <= HighestFamilyCode; ++code) {
        bool everywhere = true;
        CUnicodeString name;
        for (CModuleFamily* family : families_) {
            everywhere = everywhere && family->languages.Test(code);
            const CUnicodeString* familyName = family->names.Lookup(code);
            if (name.IsEmpty() && familyName != nullptr) {
                name = *familyName;
            }
        }
        if (everywhere) {
            languageIndexes_.Set(code, languages_.GetCount());
            languages_.Append(CAvailableLanguage{
                code, name.IsEmpty() ? CUnicodeString::FromInteger(code) : name});
        }
    }
}

void CResourceBase::ReportMissingModules(CNotices& notices) const {
    CDynamicBitSet anyFamily;
    for (const CModuleFamily* family : families_) {
        for (int32_t code = family->languages.FindNextSet(-1); code >= 0;
             code = family->languages.FindNextSet(code)) {
            anyFamily.Set(code);
        }
    }
    for (const CModuleFamily* family : families_) {
        CUnicodeString missing;
        for (int32_t code = anyFamily.FindNextSet(-1); code >= 0;
             code = anyFamily.FindNextSet(code)) {
            if (!family->languages.Test(code)) {
                missing += missing.IsEmpty() ? CUnicodeString() : CUnicodeString(u", ");
                missing += CUnicodeString::FromInteger(code);
            }
        }
        if (!missing.IsEmpty()) {
            const CUnicodeString params[] = {family->prefix, missing};
            notices.Add(SubstituteParams(CUnicodeString(u"For prefix '%0' resource modules for "
                                                        u"following languages: %1 are missing."),
                                         params, 2),
                        ErrorBoxStyle);
        }
    }
}

int32_t CResourceBase::IndexOfLanguage(int32_t code) {
    TOBJ_ASSERT(initialized_);
    const int32_t* index = languageIndexes_.Lookup(code);
    return index == nullptr ? -1 : *index;
}

CUnicodeString CResourceBase::LanguageName(int32_t code) {
    const int32_t index = IndexOfLanguage(code);
    TOBJ_ASSERT(index >= 0);
    return index >= 0 ? languages_[index].name : CUnicodeString::FromInteger(code);
}

// Prefers, among the available languages whose locale is installed, the system's own
// language, then one that writes in the system's ANSI code page, then the first; when no
// locale is installed, the first available language.
int32_t CResourceBase::ChooseDefaultLanguage() {
    const LANGID systemPrimary = PrimaryLanguage(GetSystemDefaultLangID());
    const UINT systemCodePage = GetACP();
    int32_t first = NoLanguage;
    CArray<int32_t> candidates;
    for (int32_t code = 0; code < LanguageCount; ++code) {
        if (languageIndexes_.Find(code) < 0) {
            continue;
        }
        if (first == NoLanguage) {
            first = code;
        }
        if (IsLocaleInstalled(code)) {
            candidates.Append(code);
        }
    }
    TOBJ_ASSERT(first != NoLanguage);
    for (int32_t code : candidates) {
        if (PrimaryLanguage(LanguageTable[code].language) == systemPrimary) {
            return code;
        }
    }
    for (int32_t code : candidates) {
        if (LanguageTable[code].codePage == systemCodePage) {
            return code;
        }
    }
    return candidates.IsEmpty() ? first : candidates[0];
}

void CResourceBase::SetCurrent(int32_t code, CNotices& notices) {
    TOBJ_ASSERT(IndexOfLanguage(code) >= 0);
    if (IndexOfLanguage(code) < 0) {
        return;
    }
    if (!IsLocaleInstalled(code)) {
        const CUnicodeString name = LanguageName(code);
        notices.Add(SubstituteParams(CUnicodeString(u"The selected interface language ( %0 ) "
                                                    u"is not supported on the operating system."),
                                     &name, 1),
                    0);
        if (currentLanguage_ != NoLanguage) {
            return;
        }
        code = ChooseDefaultLanguage();
        if (code == NoLanguage) {
            return;
        }
    }
    if (code == currentLanguage_) {
        return;
    }
    Trace(u"TarnObjects: Changing current language to %s\n", LanguageName(code));
    CModuleList& list = AcquireModuleList(code);
    if (currentLanguage_ != NoLanguage) {
        ReleaseModuleList(currentLanguage_);
    }
    currentLanguage_ = code;
    LoadLanguageModules(code, list, notices);
}

CModuleList& CResourceBase::AcquireModuleList(int32_t code) {
    CModuleList* list = nullptr;
    if (CModuleList** existing = moduleLists_.Lookup(code); existing != nullptr) {
        list = *existing;
    } else {
        list = TakeReleasedList(code);
        moduleLists_.Set(code, list != nullptr ? list : (list = new CModuleList));
    }
    ++list->useCount;
    return *list;
}

CModuleList* CResourceBase::TakeReleasedList(int32_t code) {
    for (int32_t i = 0; i < releasedLists_.GetCount(); ++i) {
        if (releasedLists_[i].code == code) {
            CModuleList* list = releasedLists_[i].list;
            releasedLists_.RemoveAt(i);
            return list;
        }
    }
    return nullptr;
}

void CResourceBase::ReleaseModuleList(int32_t code) {
    CModuleList** found = moduleLists_.Lookup(code);
    TOBJ_ASSERT(found != nullptr && (*found)->useCount >= 1);
    if (found == nullptr || (*found)->useCount < 1) {
        return;
    }
    CModuleList* list = *found;
    if (--list->useCount > 0) {
        return;
    }
    moduleLists_.Remove(code);
    if (releasedLists_.GetCount() < ReleasedListCacheCapacity) {
        releasedLists_.Append(CReleasedList{code, list});
    } else {
        delete list;
    }
}

void CResourceBase::LoadLanguageModules(int32_t code, CModuleList& list, CNotices& notices) {
    for (const CModuleFamily* family : families_) {
        CUnicodeString path;
        const CResourceModule record = OpenCandidate(*family, code, path);
        if (record.module == nullptr) {
            notices.Add(GetMessageText(ErrCantLoadDll, path), ErrorBoxStyle);
        } else if (FindRecord(list.records, record.module) >= 0) {
            FreeRecord(record);
        } else {
            list.records.Append(record);
        }
    }
}

template <class Visit>
bool CResourceBase::VisitLookupModules(Visit visit) {
    const int32_t language = t_threadLanguage != NoLanguage ? t_threadLanguage : currentLanguage_;
    CModuleList** list = language != NoLanguage ? moduleLists_.Lookup(language) : nullptr;
    if (list != nullptr) {
        const CArray<CResourceModule>& records = (*list)->records;
        for (int32_t i = records.GetCount() - 1; i >= 0; --i) {
            if (visit(records[i])) {
                return true;
            }
        }
    }
    for (int32_t i = neutralModules_.GetCount() - 1; i >= 0; --i) {
        if (visit(neutralModules_[i])) {
            return true;
        }
    }
    return false;
}

// Created before the messages and modules of ordinary static initialization register,
// and destroyed after they have gone.
[[gnu::init_priority(StaticOrder::ResourceBase)]] CResourceBase g_resourceBase;

// The executable is its own resource module for as long as the library is loaded.
struct CExecutableRegistration {
    CExecutableRegistration() { AddResourceModule(GetModuleHandleW(nullptr)); }
    ~CExecutableRegistration() { RemoveResourceModule(GetModuleHandleW(nullptr)); }
};
[[gnu::init_priority(
    StaticOrder::ExecutableRegistration)]] CExecutableRegistration g_executableRegistration;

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
    g_resourceBase.AddNeutral(module);
}

void RemoveResourceModule(HMODULE module) {
    CResourceBaseLock guard(g_resourceBase);
    g_resourceBase.RemoveNeutral(module);
}

void AddModuleFamily(const CUnicodeString& prefix, const CUnicodeString& folder) {
    CResourceBaseLock guard(g_resourceBase);
    g_resourceBase.AddFamily(prefix, folder);
}

void InitializeResourceBase() {
    CNotices notices;
    {
        CResourceBaseLock guard(g_resourceBase);
        g_resourceBase.Initialize(notices);
    }
    notices.Show();
}

void DeinitializeResourceBase() {
    CResourceBaseLock guard(g_resourceBase);
    g_resourceBase.Deinitialize();
}

int32_t IsLanguageAvailable(int32_t code) {
    CResourceBaseLock guard(g_resourceBase);
    return g_resourceBase.IndexOfLanguage(code);
}

CUnicodeString GetLanguageName(int32_t code) {
    CResourceBaseLock guard(g_resourceBase);
    return g_resourceBase.LanguageName(code);
}

void SetCurrentLanguage(int32_t code) {
    CNotices notices;
    {
        CResourceBaseLock guard(g_resourceBase);
        g_resourceBase.SetCurrent(code, notices);
    }
    notices.Show();
}

int32_t GetCurrentLanguage() {
    CResourceBaseLock guard(g_resourceBase);
    return g_resourceBase.Current();
}

void SetThreadLanguage(int32_t code) noexcept {
    t_threadLanguage = code;
}

int32_t GetThreadLanguage() noexcept {
    return t_threadLanguage;
}

bool FindMessageText(const CUnicodeString& name, CUnicodeString& text) {
    CResourceBaseLock guard(g_resourceBase);
    if (g_resourceBase.VisitLookupModules(
            [&](const CResourceModule& record) { return AskModule(record, name, text); })) {
        return true;
    }
    text = CUnicodeString();
    return false;
}

HMODULE FindIconModule(LPCWSTR name) {
    CResourceBaseLock guard(g_resourceBase);
    HMODULE found = nullptr;
    g_resourceBase.VisitLookupModules([&](const CResourceModule& record) {
        found =
            FindResourceW(record.module, name, RT_GROUP_ICON) != nullptr ? record.module : nullptr;
        return found != nullptr;
    });
    return found;
}

void GetAllMessageNames(CArray<CUnicodeString>& names) {
    names.RemoveAll();
    {
        CResourceBaseLock guard(g_resourceBase);
        g_resourceBase.VisitLookupModules([&](const CResourceModule& record) {
            AppendModuleNames(record, names);
            return false;
        });
    }
    SortUnique(names);
}

} // namespace TObj
