// The progress of a long delivery on the user's terminal: bytes sent, the rate and the
// time left, redrawn in place on standard error. Shown only when standard error is a
// terminal and the message is large enough for the wait to be noticed.
#pragma once

#include <chrono>
#include <cstdint>

namespace mailsystem::tool {

class ProgressBar {
public:
    // Whether to draw at all: standard error is a terminal.
    ProgressBar();
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Called by the transport as the data goes out.
    void Update(std::uint64_t sent, std::uint64_t total);

private:
    void Draw(std::uint64_t sent, std::uint64_t total, double seconds);
    void End();

    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDrawn_;
};

} // namespace mailsystem::tool
