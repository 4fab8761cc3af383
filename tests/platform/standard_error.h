// Captures what a piece of code writes to standard error (file descriptor 2).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

template <class Show>
std::string StandardErrorOf(Show show) {
    std::fflush(stderr);
    FILE* capture = std::tmpfile();
    const int saved = dup(STDERR_FILENO);
    dup2(fileno(capture), STDERR_FILENO);
    show();
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string written;
    std::rewind(capture);
    for (int c = std::fgetc(capture); c != EOF; c = std::fgetc(capture)) {
        written += static_cast<char>(c);
    }
    std::fclose(capture);
    return written;
}
