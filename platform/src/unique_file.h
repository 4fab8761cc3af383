// New files under names no one else uses, for data that must be whole before anyone sees
// it under its real name (a replaced hive, a copy).
#pragma once

#include <sys/types.h>

#include <string>

// Creates `prefix` + random letters + `suffix` with `mode`, exclusively and without
// following a link: a name that is fixed or guessable would let a link planted there
// redirect the data, and a stale entry left there block every attempt. Sets `name`;
// returns the descriptor (write-only, close-on-exec) or -1 with errno.
int CreateUniqueFile(const std::string& prefix, const char* suffix, mode_t mode, std::string& name);
