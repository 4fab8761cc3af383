// The program's message table: the names of its messages and the ids of their texts in
// its string table. The library finds it through these exports, as it finds the tables of
// resource modules in other interface languages.
#pragma once

#include <cstdint>

extern "C" {

// The id of the named message's text, or 0 when the table has no such name. Names are
// compared exactly, case included.
uint32_t GetResourceID(const char16_t* name);
// The number of entries.
int32_t NumberOfMessages();
// The name of entry index; the caller keeps 0 <= index < NumberOfMessages().
const char16_t* GetMessageName(int32_t index);
// The version of this message-table interface (200); for other tools.
uint32_t GetMessageSystemVersion();
// Marks the module as built with the foundation library; nothing reads or writes it.
extern int32_t __TarnObjUsed;

} // extern "C"
