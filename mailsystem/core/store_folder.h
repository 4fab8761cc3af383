// What the store and its queue do with a folder of message files: list the messages in it
// and make a change of its entries (a file created, renamed or removed) durable.
#pragma once

#include <filesystem>
#include <system_error>
#include <vector>

namespace mailsystem {

// The regular files directly in `folder` whose names do not start with a dot, in the
// order the folder lists them. `error` is set when the folder cannot be read; the files
// listed by then are answered.
std::vector<std::filesystem::path> MessageFilesIn(const std::filesystem::path& folder,
                                                  std::error_code& error);

// Flushes the folder's entries to disk; answers 0 or the errno of the failure.
int SyncFolder(const std::filesystem::path& folder);

} // namespace mailsystem
