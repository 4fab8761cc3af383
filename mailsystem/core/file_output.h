// Writing to an open file in whole: all of a buffer, or all of another file's content,
// where a plain write may stop short.
//
// A stored message is mostly its encoded attachments, which are already in files of the
// draft. Copying them in the kernel (copy_file_range, where both files' file systems
// allow it) spares a pass of every byte through the process; each copied stretch is
// handed to writeback at once, so that the fsync that later commits the message finds
// most of it written already.
#pragma once

#include <string_view>

namespace mailsystem {

// Writes all of `data` at the position of `target`, going on after interruptions and
// short writes. Throws std::system_error with the errno of a write that fails.
void WriteAll(int target, std::string_view data);

// Copies the whole content of `source` (from its start; its position is left alone) to
// the position of `target`, which moves past what was copied. Throws std::system_error
// with the errno of the first read or write that fails; what was copied by then stays.
void AppendFileContent(int source, int target);

} // namespace mailsystem
