// The MIME type of a block of bytes, as libmagic recognises it.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace mailsystem {

// Answers the type/subtype (no parameters) of `data`, judged from at most its first 64 KiB
// so that a large attachment costs no more than a small one. Answers
// "application/octet-stream" when libmagic cannot be opened, fails, or answers something
// that is not a type/subtype. An empty buffer gets libmagic's own answer
// ("application/x-empty"). Thread-safe: the process shares one magic cookie, opened on
// first use and used under a lock, since a cookie must not be used by two threads at once.
std::string ContentTypeOf(std::span<const std::byte> data);

} // namespace mailsystem
