// The event log, written to the system log (syslog, facility LOG_USER).
//
// An event source is a name: it becomes the syslog identity of the events reported
// through it (with the process id). The event type gives the priority: error and audit
// failure LOG_ERR, warning LOG_WARNING, information, success and audit success LOG_INFO.
// The message is the event's strings joined by ": " (a null string counts as empty),
// UTF-8. Category, event id, user SID and binary data are accepted and not written: the
// system log has no place for them.
#pragma once

#pragma GCC visibility push(default)

#include "platform/types.h"

using PSID = void*;

inline constexpr WORD EVENTLOG_SUCCESS = 0x0000;
inline constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
inline constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
inline constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

extern "C" {

// Opens an event source on this machine. Returns its handle, or null with:
//   ERROR_NOT_SUPPORTED      a server name is given (only the local log exists);
//   ERROR_INVALID_PARAMETER  the source name is null or empty;
//   ERROR_NOT_ENOUGH_MEMORY  no memory for the source.
HANDLE RegisterEventSourceW(LPCWSTR server, LPCWSTR source);

// Writes one event. Returns TRUE, or FALSE with:
//   ERROR_INVALID_HANDLE     the handle is not an open event source;
//   ERROR_INVALID_PARAMETER  an unknown event type, or strings is null with a count;
//   ERROR_NOT_ENOUGH_MEMORY  no memory for the line.
// Whether the system log accepted the line is not known and not reported.
BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid,
                  WORD stringCount, DWORD dataSize, LPCWSTR* strings, LPVOID data);

// Closes an event source. FALSE with ERROR_INVALID_HANDLE for a handle that is not open.
BOOL DeregisterEventSource(HANDLE eventLog);

} // extern "C"

// A seam for tests of the code that reports events: with a sink set, each event goes to
// it instead of the system log, as the identity, priority and line syslog would get.
// Returns the previous sink; null puts the system log back. Not meant for production.
struct EventLogLine {
    const char* identity;
    int priority;
    const char* message;
};
using EventLogSink = void (*)(const EventLogLine& line);
EventLogSink SetEventLogSink(EventLogSink sink);

#pragma GCC visibility pop
