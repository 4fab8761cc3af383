// The resource base: the process-wide list of modules that message texts come from.
//
// Neutral modules serve every language; a text lookup asks them from the last registered
// to the first. A module takes part through its exports: GetResourceID(name) gives the
// string-resource id of a message name (0 for an unknown name), NumberOfMessages() and
// GetMessageName(index) list the names it knows. The executable registers itself during
// static initialization, so its own message table is always consulted.
//
// Every call takes the resource base's lock, which is re-entrant.
#pragma once

#include "platform/modules.h"
#include "pointerarray.h"
#include "unicodestring.h"

namespace TObj {

// Registers a neutral module; one already registered moves to the end (asked first).
void AddResourceModule(HMODULE module);
// Removing a module that is not registered is an internal error.
void RemoveResourceModule(HMODULE module);

// Start-up: scans the module families, finds the languages every family offers and makes
// the default one current (none when no family is registered). Called once by the
// library's start-up; DeinitializeResourceBase frees the language modules at shut-down.
void InitializeResourceBase();
void DeinitializeResourceBase();

// The first non-empty text a module gives for name; false (text emptied) when none does.
bool FindMessageText(const CUnicodeString& name, CUnicodeString& text);

// Every message name every module lists, sorted ordinally, each once.
void GetAllMessageNames(CArray<CUnicodeString>& names);

} // namespace TObj
