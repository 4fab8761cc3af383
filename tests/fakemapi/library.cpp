#include "library.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "error_info.h"

namespace fakemapi {
namespace {

// Reads the scenario named by the environment. A scenario that cannot be read or parsed
// stops the process: a test running on the default system instead would prove nothing.
Scenario LoadScenario() {
    const char* path = std::getenv("POSTLANE_FAKEMAPI_SCENARIO");
    if (path == nullptr || *path == '\0') {
        return DefaultScenario();
    }
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    Scenario scenario;
    std::string error = file ? "" : "cannot read the file";
    if (error.empty() && ParseScenario(text.str(), scenario, error)) {
        return scenario;
    }
    AppendToLog("scenario-error " + Quote(std::string_view(path)) + " " + Quote(error));
    std::fprintf(stderr, "libmapi32: scenario %s: %s\n", path, error.c_str());
    std::abort();
}

// The counters file, when the scenario names one: a relative name is looked for beside
// the scenario, so a test's folder holds both.
std::string CountersPath(const Scenario& scenario) {
    const std::filesystem::path file = scenario.countersFile;
    if (file.empty() || file.is_absolute()) {
        return file.string();
    }
    return (std::filesystem::path(std::getenv("POSTLANE_FAKEMAPI_SCENARIO")).parent_path() / file)
        .string();
}

// "NAME COUNT" a line; a file that does not exist yet holds no counts.
std::map<std::string, unsigned, std::less<>> ReadCounts(const std::string& path) {
    std::map<std::string, unsigned, std::less<>> counts;
    std::ifstream file(path);
    std::string name;
    unsigned count = 0;
    while (file >> name >> count) {
        counts[name] = count;
    }
    return counts;
}

// Written after every call, so a process that faults or exits without unloading the
// library keeps its counts all the same.
void WriteCounts(const std::string& path,
                 const std::map<std::string, unsigned, std::less<>>& counts) {
    std::ofstream file(path, std::ios::trunc);
    for (const auto& [name, count] : counts) {
        file << name << ' ' << count << '\n';
    }
}

Library library;

} // namespace

Library::Library()
    : scenario_(LoadScenario()), countersPath_(CountersPath(scenario_)),
      callCounts_(ReadCounts(countersPath_)) {
    const char* path = std::getenv("POSTLANE_FAKEMAPI_SCENARIO");
    AppendToLog("load scenario=" + (path == nullptr || *path == '\0'
                                        ? std::string("default")
                                        : Quote(std::string_view(path))));
}

Library::~Library() {
    AppendToLog("unload initialized=" + std::to_string(initializeCount_) +
                " sessions=" + std::to_string(simpleSessions_.size()) + LiveSummary());
    for (auto& [buffer, name] : buffers_) {
        delete[] static_cast<const BYTE*>(buffer);
    }
}

Library& GetLibrary() {
    return library;
}

const Action* Library::NextAction(std::string_view call) {
    auto count = callCounts_.find(call);
    if (count == callCounts_.end()) {
        count = callCounts_.emplace(std::string(call), 0).first;
    }
    const unsigned number = ++count->second;
    if (!countersPath_.empty()) {
        WriteCounts(countersPath_, callCounts_);
    }
    for (const Action& action : scenario_.actions) {
        if (action.call == call && number > action.skip && number - action.skip <= action.times) {
            return &action;
        }
    }
    return nullptr;
}

std::string Library::RegisterObject(const IUnknown* object, std::string_view kind) {
    std::string name = std::string(kind) + std::to_string(NextNumber(kind));
    objects_[object] = name;
    return name;
}

void Library::UnregisterObject(const IUnknown* object) {
    objects_.erase(object);
}

std::string Library::ObjectName(const IUnknown* object) const {
    if (object == nullptr) {
        return "null";
    }
    auto found = objects_.find(object);
    return found == objects_.end() ? "foreign" : found->second;
}

void* Library::AllocateBuffer(size_t size) {
    auto* buffer = new BYTE[size == 0 ? 1 : size];
    std::memset(buffer, 0xA5, size == 0 ? 1 : size);
    buffers_[buffer] = "buffer" + std::to_string(NextNumber("buffer"));
    return buffer;
}

bool Library::FreeBuffer(void* buffer) {
    auto found = buffers_.find(buffer);
    if (found == buffers_.end()) {
        return false;
    }
    buffers_.erase(found);
    delete[] static_cast<BYTE*>(buffer);
    return true;
}

std::string Library::BufferName(const void* buffer) const {
    if (buffer == nullptr) {
        return "null";
    }
    auto found = buffers_.find(buffer);
    return found == buffers_.end() ? "unknown" : found->second;
}

std::string Library::LiveSummary() const {
    std::string live;
    for (const auto& [object, name] : objects_) {
        live += (live.empty() ? "" : ",") + name;
    }
    for (const auto& [buffer, name] : buffers_) {
        live += (live.empty() ? "" : ",") + name;
    }
    return " objects=" + std::to_string(objects_.size()) +
           " buffers=" + std::to_string(buffers_.size()) + " live=[" + live + "]";
}

Call::Call(std::string_view name) : line_(name), action_(GetLibrary().NextAction(name)) {}

Call::~Call() {
    if (!written_) {
        Write("", "");
    }
}

Call& Call::Arg(std::string_view key, std::string_view value) {
    line_ += ' ';
    line_ += key;
    line_ += '=';
    line_ += value;
    return *this;
}

Call& Call::Words(std::string_view words) {
    line_ += ' ';
    line_ += words;
    return *this;
}

bool Call::Intercept(HRESULT& result) {
    ULONG code = 0;
    if (!Take(code, true)) {
        return false;
    }
    result = static_cast<HRESULT>(code);
    return true;
}

bool Call::Intercept(ULONG& result) {
    return Take(result, false);
}

bool Call::Take(ULONG& result, bool asHresult) {
    if (action_ == nullptr || action_->kind == ActionKind::Null) {
        return false;
    }
    CrashIfScheduled();
    result = action_->code;
    const std::string& description = action_->description;
    std::string outputs;
    if (!description.empty()) {
        outputs = CanHandErrorInfo() ? "error-info=" + Quote(std::string_view(description))
                                     : "error-info=unavailable";
    }
    // The call's line comes before the lines of the error object it hands over.
    Write(asHresult ? Hex32(result) : std::to_string(result), outputs);
    if (!description.empty()) {
        HandErrorInfo(description);
    }
    return true;
}

Call& Call::CrashIfScheduled() {
    if (action_ != nullptr && action_->kind == ActionKind::Crash) {
        Write("access-violation", "");
        WriteThroughNull();
    }
    if (action_ != nullptr && action_->kind == ActionKind::Jump) {
        Write("jump-to-nowhere", "");
        // The jump abandons this frame: nothing it owns may be left on the heap.
        std::string().swap(line_);
        JumpToNowhere();
    }
    return *this;
}

HRESULT Call::Return(HRESULT result, std::string_view outputs) {
    Write(Hex32(static_cast<ULONG>(result)), outputs);
    return result;
}

ULONG Call::ReturnCode(ULONG result, std::string_view outputs) {
    Write(std::to_string(result), outputs);
    return result;
}

void Call::Done(std::string_view outputs) {
    Write("", outputs);
}

void Call::Write(std::string_view result, std::string_view outputs) {
    std::string line = line_;
    if (!result.empty()) {
        line += " -> ";
        line += result;
    }
    if (!outputs.empty()) {
        line += result.empty() ? " -> " : " ";
        line += outputs;
    }
    AppendToLog(line);
    written_ = true;
}

// Sanitizers would stop at the null store themselves; the point is the processor's fault.
__attribute__((no_sanitize("address", "undefined"))) void WriteThroughNull() {
    volatile int* volatile target = nullptr;
    *target = 1;
    std::abort();
}

// No module holds the target, so no unwind information describes the fault: it can only
// reach a guard by a long jump, as a fault in code built without unwind tables does.
void JumpToNowhere() {
    using Function = void (*)();
    const Function nowhere = reinterpret_cast<Function>(uintptr_t{0x10});
    nowhere();
    std::abort();
}

} // namespace fakemapi
