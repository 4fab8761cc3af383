// The state of one load of the scripted mail system: the scenario, the call counters
// that decide which scripted action applies, the live objects and MAPI buffers, and the
// Call helper through which every exported function and method logs itself.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "call_log.h"
#include "scenario.h"

namespace fakemapi {

class Library {
public:
    Library();
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const Scenario& GetScenario() const { return scenario_; }

    // The scripted action for the next call of `call`, or null.
    const Action* NextAction(std::string_view call);

    // Names a new object "<kind><n>" (n counts per kind from 1) and tracks it as live.
    std::string RegisterObject(const IUnknown* object, std::string_view kind);
    void UnregisterObject(const IUnknown* object);
    // The object's name; null, or foreign for a pointer this library did not hand out.
    std::string ObjectName(const IUnknown* object) const;

    // MAPI buffers: filled with 0xA5 so that a caller reading what it never wrote sees it.
    void* AllocateBuffer(size_t size);
    // False for a pointer that is not a live buffer (a double free, a foreign pointer).
    bool FreeBuffer(void* buffer);
    std::string BufferName(const void* buffer) const;

    // Counts MAPIInitialize calls not yet matched by MAPIUninitialize.
    int& InitializeCount() { return initializeCount_; }
    // Simple MAPI sessions handed out and not yet logged off.
    std::set<LHANDLE>& SimpleSessions() { return simpleSessions_; }
    ULONG NextNumber(std::string_view counter) { return ++counters_[std::string(counter)]; }

    // " objects=N buffers=M" and the names of what is still alive.
    std::string LiveSummary() const;

private:
    Scenario scenario_;
    std::string countersPath_; // empty: the counts die with this load
    std::map<std::string, unsigned, std::less<>> callCounts_;
    std::map<std::string, ULONG, std::less<>> counters_;
    std::map<const IUnknown*, std::string> objects_;
    std::map<const void*, std::string> buffers_;
    std::set<LHANDLE> simpleSessions_;
    int initializeCount_ = 0;
};

// Marks the functions the library exports; everything else stays inside it.
#define FAKEMAPI_EXPORT extern "C" __attribute__((visibility("default")))

Library& GetLibrary();

// One logged call. Build the arguments, then either let Intercept take over (a scripted
// failure or crash) or do the work and Return. The line is written exactly once.
class Call {
public:
    explicit Call(std::string_view name);
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call();

    Call& Arg(std::string_view key, std::string_view value);
    // Appends already formatted "key=value" words.
    Call& Words(std::string_view words);
    Call& Object(const IUnknown* object) { return Arg("object", GetLibrary().ObjectName(object)); }

    // A scripted crash or jump writes the line and faults; a scripted failure writes the line,
    // hands over the error information and answers true with its code in `result`.
    bool Intercept(ULONG& result);
    bool Intercept(HRESULT& result);
    // For calls without a result: only a scripted crash or jump applies.
    Call& CrashIfScheduled();
    // The call succeeds but hands back no object.
    bool NullOutput() const { return action_ != nullptr && action_->kind == ActionKind::Null; }

    HRESULT Return(HRESULT result, std::string_view outputs = {});
    ULONG ReturnCode(ULONG result, std::string_view outputs = {});
    void Done(std::string_view outputs = {});

private:
    bool Take(ULONG& result, bool asHresult);
    void Write(std::string_view result, std::string_view outputs);

    std::string line_;
    const Action* action_;
    bool written_ = false;
};

// A deliberate access violation: a write through a null pointer.
[[noreturn]] void WriteThroughNull();
// A deliberate access violation that cannot unwind: a call to an address outside every
// module.
[[noreturn]] void JumpToNowhere();

} // namespace fakemapi
