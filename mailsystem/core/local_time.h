// Times as the user reads them: the local date and time to the minute.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace mailsystem {

// "2026-12-13 14:05" in the local time zone.
inline std::string LocalTimeText(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
    return text;
}

} // namespace mailsystem
