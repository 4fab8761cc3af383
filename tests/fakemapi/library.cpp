#include "library.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

Library library;

} // namespace

Library::Library() : scenario_(LoadScenario()) {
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

} // namespace fakemapi
