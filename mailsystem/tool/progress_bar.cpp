/*
 * Draws a one-line progress bar on standard error and rewrites it in place with a carriage return.
 * Update decides whether to draw: the bar appears only when standard error is a terminal and the
 * total is at least 1 MiB, and it is redrawn at most every 200 ms, except that the final update
 * always draws. End adds the closing newline once anything has been drawn. The destructor calls
 * End, so a transfer that stops early still leaves the cursor on a fresh line.
 */
#include "tool/progress_bar.h"

#include <unistd.h>

#include <cstdio>

namespace mailsystem::tool {
namespace {

constexpr std::uint64_t smallestShown = 1024 * 1024; // smaller messages go too fast to watch
constexpr auto redrawEvery = std::chrono::milliseconds(200);
constexpr double mebibyte = 1024.0 * 1024.0;

} // namespace

ProgressBar::ProgressBar() : enabled_(isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() {
    End();
}

void ProgressBar::Update(std::uint64_t sent, std::uint64_t total) {
    if (!enabled_ || total < smallestShown) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // The timer restarts on a new transfer or the first drawn update, so the rate is counted from
    // there.
    if (sent == 0 || !drawn_) {
        start_ = now;
    }
    // The final update (sent reaching total) is drawn regardless of the interval.
    if (drawn_ && now - lastDrawn_ < redrawEvery && sent < total) {
        return;
    }
    lastDrawn_ = now;
    Draw(sent, total, std::chrono::duration<double>(now - start_).count());
    if (sent >= total) {
        End();
    }
}

void ProgressBar::Draw(std::uint64_t sent, std::uint64_t total, double seconds) {
    constexpr int width = 30;
    const double done = static_cast<double>(sent) / static_cast<double>(total);
    // For example, 3 MiB of 10 MiB gives done 0.3 and 9 of 30 '#'; the %.*s precision takes that
    // many from the 30-character string.
    const int filled = static_cast<int>(done * width);
    const double rate = seconds > 0 ? static_cast<double>(sent) / seconds : 0;
    const double left = rate > 0 ? static_cast<double>(total - sent) / rate : 0;
    std::fprintf(stderr, "\r[%-*.*s] %7.1f of %.1f MiB  %6.1f MiB/s  %3d:%02d left ", width, filled,
                 "##############################", static_cast<double>(sent) / mebibyte,
                 static_cast<double>(total) / mebibyte, rate / mebibyte,
                 static_cast<int>(left) / 60, static_cast<int>(left) % 60);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::End() {
    if (drawn_) {
        std::fputc('\n', stderr);
        drawn_ = false;
    }
}

} // namespace mailsystem::tool
