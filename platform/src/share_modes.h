// Share modes between openers of a file (see files.h for what is enforced and how).
#pragma once

#include <string>

#include "platform/types.h"

// Marks `fd` as an opener that reads and/or writes and shares what `share` allows, and
// checks it against the marks of the other openers. Returns ERROR_SUCCESS, or
// ERROR_SHARING_VIOLATION after taking its own marks away again.
DWORD TakeShareMarks(int fd, bool reads, bool writes, DWORD share);

// Whether some opener of the file at `path` did not share deletion.
bool DeletionDenied(const std::string& path);
