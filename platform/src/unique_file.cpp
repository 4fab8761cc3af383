#include "unique_file.h"

#include <fcntl.h>
#include <sys/random.h>

#include <cerrno>

#include "platform/syscall_seam.h"

int CreateUniqueFile(const std::string& prefix, const char* suffix, mode_t mode,
                     std::string& name) {
    // Sixteen names of 36^10 each taken in turn are all in use only when someone is
    // guessing the random source itself.
    constexpr int Attempts = 16;
    constexpr char Letters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        unsigned char random[10] = {};
        if (getrandom(random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random))) {
            return -1;
        }
        name = prefix;
        for (const unsigned char byte : random) {
            name.push_back(Letters[byte % (sizeof(Letters) - 1)]);
        }
        name += suffix;
        const int fd = platform::SystemCalls().open(
            name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}
