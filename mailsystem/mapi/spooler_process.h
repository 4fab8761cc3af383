// The spooler as a process of its own: the MAPI layer starts `postlane-mail flush` for the
// session's profile and waits for it, so that libcurl, TLS and their threads never run in
// the program's address space, and a crash of a transport cannot take the program with it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/child_process.h"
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

// A spooler started ahead of its flush (`postlane-mail flush --standby`): loading its
// libraries takes longer than composing a small message, so it does that while the
// message is being made, and flushes once told. One that is never told ends unused when
// this object goes (it is told by the end of its input, and reaped).
class StandbySpooler {
public:
    // Starts `program` for `profile`; Started() is false when it could not be started
    // (the flush then starts a spooler of its own, which reports why).
    StandbySpooler(const std::filesystem::path& program, const Profile& profile);
    ~StandbySpooler();
    StandbySpooler(const StandbySpooler&) = delete;
    StandbySpooler& operator=(const StandbySpooler&) = delete;

    bool Started() const { return process_.has_value(); }

    // Tells it to flush and waits for it, once. Nothing when it had already gone before
    // it could be told (it is reaped all the same).
    std::optional<SpoolerRun> Flush();

private:
    std::optional<ChildProcess> process_;
    Descriptor request_; // its standard input: a line asks for the flush
    Descriptor report_;  // its standard error
};

} // namespace mailsystem::mapi
