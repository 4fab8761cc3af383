// MAPI's buffer allocator: MAPIAllocateBuffer, MAPIAllocateMore and MAPIFreeBuffer (declared
// in platform/mapi_extended.h, exported by libmapi32.so) and the count of live buffers.
//
// A buffer from MAPIAllocateBuffer is a root; MAPIAllocateMore links further blocks to a
// root, and MAPIFreeBuffer of the root frees them all. That lets a call hand out a whole
// structure (an array of property values and the strings they point to) that its caller
// frees with one MAPIFreeBuffer.
//
// Contracts of the exported functions:
//  - MAPIAllocateBuffer(size, buffer): a new root of `size` bytes (0 is allowed and gives
//    a distinct block), not cleared. MAPI_E_INVALID_PARAMETER for a null `buffer`,
//    MAPI_E_NOT_ENOUGH_MEMORY when memory runs out (*buffer is then null).
//  - MAPIAllocateMore(size, object, buffer): a block of `size` bytes freed with the root
//    `object`. MAPI_E_INVALID_PARAMETER when `buffer` is null or `object` is not a live
//    root (a linked block, a freed root, a foreign pointer); MAPI_E_NOT_ENOUGH_MEMORY when
//    memory runs out.
//  - MAPIFreeBuffer(buffer): frees a live root and every block linked to it and answers 0;
//    null answers 0. Anything else (a root freed before, a linked block, a foreign
//    pointer) answers MAPI_E_INVALID_PARAMETER and touches no memory.
// Every block is aligned to 16 bytes, enough for any value a caller stores in it. All
// three functions may be called from any thread.
#pragma once

#include <cstddef>

#include "platform/mapi_extended.h"

namespace mailsystem::mapi {

// The number of roots allocated and not yet freed, for the checks that nothing is left
// alive when the last user of the library is gone.
std::size_t LiveBuffers();

} // namespace mailsystem::mapi
