// The spooler as a process of its own: the MAPI layer starts `postlane-mail flush` for the
// session's profile and waits for it, so that libcurl, TLS and their threads never run in
// the program's address space, and a crash of a transport cannot take the program with it.
#pragma once

#include <filesystem>
#include <string>

#include "core/flush_status.h"
#include "core/profile.h"

namespace mailsystem::mapi {

struct SpoolerRun {
    int exitCode = 0;   // the spooler's exit status; -1 when it did not exit normally
    std::string report; // what it wrote to its standard error, for the error information
};

// The spooler program: postlane-mail beside the module that holds the MAPI layer, or in
// the bin folder beside the lib folder it was installed in.
std::filesystem::path SpoolerProgram();

// Runs a forced flush of `profile` (by name when it is stored, else the default) and
// waits for it. Throws MailError(NotFound) when the spooler cannot be started, naming it.
SpoolerRun RunSpooler(const Profile& profile);

} // namespace mailsystem::mapi
