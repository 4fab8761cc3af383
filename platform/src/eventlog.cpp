/*
 * Routes the event log calls either to syslog or to a sink the program installs.
 * RegisterEventSourceW allocates an EventSource, uses its address as the handle and records it in
 * the set of open sources. ReportEventW checks the handle against that set, maps the event type to
 * a priority and joins the strings into one message. DeregisterEventSource removes and frees the
 * source. The set and the identity syslog holds are guarded by sourcesLock, so a deregistered
 * handle is refused.
 */
#include "platform/eventlog.h"

#include <syslog.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "native_text.h"
#include "platform/errors.h"

namespace {

struct EventSource {
    // syslog keeps the identity pointer it was opened with, so the text must live as long
    // as the source is registered.
    std::string identity;
};

std::mutex sourcesLock;
std::set<EventSource*>& OpenSources() {
    static std::set<EventSource*> sources;
    return sources;
}
// The source whose identity syslog currently holds, guarded by sourcesLock.
const EventSource* openedIdentity = nullptr;

// Null sends events to syslog; SetEventLogSink swaps the receiver without taking sourcesLock.
std::atomic<EventLogSink> eventSink{nullptr};

// Only the listed types have a priority; any other value makes ReportEventW fail with
// ERROR_INVALID_PARAMETER.
bool PriorityOf(WORD type, int& priority) {
    switch (type) {
    case EVENTLOG_ERROR_TYPE:
    case EVENTLOG_AUDIT_FAILURE:
        priority = LOG_ERR;
        return true;
    case EVENTLOG_WARNING_TYPE:
        priority = LOG_WARNING;
        return true;
    case EVENTLOG_SUCCESS:
    case EVENTLOG_INFORMATION_TYPE:
    case EVENTLOG_AUDIT_SUCCESS:
        priority = LOG_INFO;
        return true;
    default:
        return false;
    }
}

// The separator is kept for null entries: "a", null, "c" give "a: : c".
std::string JoinedStrings(WORD count, const LPCWSTR* strings) {
    std::string message;
    for (WORD i = 0; i < count; ++i) {
        if (i > 0) {
            message += ": ";
        }
        if (strings[i] != nullptr) {
            message += ToNativeText(strings[i]);
        }
    }
    return message;
}

// Called with sourcesLock held.
void WriteToSystemLog(const EventSource& source, int priority, const std::string& message) {
    // openlog runs again only when a different source reports, so consecutive events from one
    // source reuse the open identity.
    if (openedIdentity != &source) {
        openlog(source.identity.c_str(), LOG_PID, LOG_USER);
        openedIdentity = &source;
    }
    syslog(priority, "%s", message.c_str());
}

} // namespace

extern "C" {

HANDLE RegisterEventSourceW(LPCWSTR server, LPCWSTR source) {
    if (server != nullptr && server[0] != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (source == nullptr || source[0] == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    EventSource* opened = nullptr;
    try {
        opened = new EventSource{ToNativeText(source)};
        const std::lock_guard<std::mutex> guard(sourcesLock);
        OpenSources().insert(opened);
    } catch (const std::bad_alloc&) {
        delete opened;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return opened;
}

BOOL ReportEventW(HANDLE eventLog, WORD type, WORD, DWORD, PSID, WORD stringCount, DWORD,
                  LPCWSTR* strings, LPVOID) {
    int priority = 0;
    if (!PriorityOf(type, priority) || (strings == nullptr && stringCount > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string message;
    try {
        message = JoinedStrings(stringCount, strings);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    const std::lock_guard<std::mutex> guard(sourcesLock);
    const auto found = OpenSources().find(static_cast<EventSource*>(eventLog));
    if (found == OpenSources().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The sink runs with sourcesLock held, so the source cannot be freed during the call; both
    // text pointers are valid only for that call.
    if (const EventLogSink sink = eventSink.load()) {
        sink(EventLogLine{(*found)->identity.c_str(), priority, message.c_str()});
    } else {
        WriteToSystemLog(**found, priority, message);
    }
    return TRUE;
}

BOOL DeregisterEventSource(HANDLE eventLog) {
    auto* source = static_cast<EventSource*>(eventLog);
    {
        const std::lock_guard<std::mutex> guard(sourcesLock);
        if (OpenSources().erase(source) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // syslog still holds this identity pointer, so it is closed before the string is freed
        // below.
        if (openedIdentity == source) {
            closelog();
            openedIdentity = nullptr;
        }
    }
    delete source;
    return TRUE;
}

} // extern "C"

EventLogSink SetEventLogSink(EventLogSink sink) {
    return eventSink.exchange(sink);
}
