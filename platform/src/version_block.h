// Reading a version block (its layout is described in platform/version.h) within a known
// size. A block comes from a file, so every length in it may lie: the root's own length
// above all, which a block copied into a caller's buffer is the only record of.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

// The value at `subBlock` (the paths of VerQueryValueW) in the `size` bytes at `block`.
// Nothing outside them is read, whatever the lengths inside claim. False when the path is
// missing or the block is malformed.
bool FindVersionValue(const uint8_t* block, size_t size, const char16_t* subBlock,
                      const uint8_t*& value, UINT& length);

// Copies the `size` bytes of a block into a caller's buffer of `room` bytes (at most
// `room` bytes are written). The copy's root length is lowered to what the copy holds, so
// that a later query, which has nothing else to go by, stays inside it.
void CopyVersionBlock(const uint8_t* block, size_t size, void* target, size_t room);
