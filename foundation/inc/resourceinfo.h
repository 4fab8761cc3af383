// The resource base: the process-wide list of modules that message texts come from, and
// the keeper of the interface language.
//
// Neutral modules serve every language; a text lookup asks them from the last registered
// to the first. A module takes part through its exports: GetResourceID(name) gives the
// string-resource id of a message name (0 for an unknown name), NumberOfMessages() and
// GetMessageName(index) list the names it knows. The executable registers itself during
// static initialization, so its own message table is always consulted.
//
// Language modules are resource DLLs of a module family: files "<prefix><code>.dll" in the
// family's folder, one per language, whose version block describes them as "Resource DLL".
// A language is available when every family has a DLL for it. The modules of the current
// language (or of the calling thread's own language, when it has set one) are asked before
// the neutral ones.
//
// Language codes index the library's table of 70 languages; -1 stands for no language.
//
// Every call takes the resource base's lock, which is re-entrant.
#pragma once

#include <cstdint>

#include "platform/modules.h"
#include "pointerarray.h"
#include "unicodestring.h"

namespace TObj {

inline constexpr int32_t NoLanguage = -1;

// Registers a neutral module; one already registered moves to the end (asked first).
void AddResourceModule(HMODULE module);
// Removing a module that is not registered is an internal error.
void RemoveResourceModule(HMODULE module);

// Registers a module family: the DLLs "<prefix><code>.dll" in folder. Families take part
// from the next InitializeResourceBase on; adding one to an initialized base is an internal
// error. DeinitializeResourceBase forgets them all.
void AddModuleFamily(const CUnicodeString& prefix, const CUnicodeString& folder);

// Start-up: scans the module families, finds the languages every family offers and makes
// the default one current (none when no family is registered). Called once by the
// library's start-up; DeinitializeResourceBase frees the language modules, the families
// and the list of languages at shut-down.
void InitializeResourceBase();
void DeinitializeResourceBase();

// The index of code in the ascending list of available languages, or -1. Asking before
// initialization is an internal error.
int32_t IsLanguageAvailable(int32_t code);
// The name the language's DLLs give it (their CURRENT_LANGUAGE_NAME), or the code in
// decimal when they give none. The code must be available.
CUnicodeString GetLanguageName(int32_t code);

// Makes an available language current and loads its modules. A language whose locale the
// system has not installed is refused with a shown message; the current language then
// stays, or, when there is none, the default language is taken instead.
void SetCurrentLanguage(int32_t code);
int32_t GetCurrentLanguage();

// The calling thread's own language, used instead of the current one for its lookups;
// NoLanguage (the initial value) means none.
void SetThreadLanguage(int32_t code) noexcept;
int32_t GetThreadLanguage() noexcept;

// The first non-empty text a module gives for name, asking the lookup language's modules
// and then the neutral ones, each list from last to first; false (text emptied) when none
// does.
bool FindMessageText(const CUnicodeString& name, CUnicodeString& text);

// The first module, in lookup order, that holds a group icon of that name; null when none.
HMODULE FindIconModule(LPCWSTR name);

// Every message name the lookup language's modules and the neutral modules list, sorted
// ordinally, each once.
void GetAllMessageNames(CArray<CUnicodeString>& names);

} // namespace TObj
