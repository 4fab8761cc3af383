// Writing whole buffers and whole files: the kernel's copy within one file system, the
// copy through the process across file systems, what was written before staying in place,
// and failures reported with their errno.
#include "core/file_output.h"

#include <cerrno>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "row_name.h"
#include "temporary_folder.h"
#include "whole_file.h"

namespace fs = std::filesystem;
using mailsystem::AppendFileContent;
using mailsystem::WriteAll;

namespace {

// The generator is seeded with the size, so each row gets the same bytes on every run. The cast
// keeps only the low byte of each 32-bit value.
std::string RandomBytes(std::size_t size) {
    std::mt19937 generator(static_cast<unsigned>(size));
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator());
    }
    return bytes;
}

// Binary mode keeps the stream from translating line ends, so the file holds exactly `bytes`.
void Save(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Owns a descriptor from open() and closes it when it goes out of scope. The mode 0600 only
// matters when O_CREAT creates the file.
class Descriptor {
public:
    Descriptor(const fs::path& path, int flags) : fd_(::open(path.c_str(), flags, 0600)) {
        EXPECT_GE(fd_, 0) << path;
    }
    ~Descriptor() { ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

struct CopyCase {
    const char* name;
    std::size_t size;
    bool acrossFileSystems; // the source in /dev/shm, a tmpfs, the target on the test's disk
};

class AppendFile : public testing::TestWithParam<CopyCase> {};

TEST_P(AppendFile, CopiesEveryByteAfterWhatWasWritten) {
    const CopyCase& row = GetParam();
    TemporaryFolder folder;
    fs::path source = folder / "source";
    if (row.acrossFileSystems) {
        if (!fs::is_directory("/dev/shm")) {
            GTEST_SKIP() << "no /dev/shm here";
        }
        // The name includes the process id, so test processes running at the same time do not
        // share the file.
        source = fs::path("/dev/shm") / ("file-output-" + std::to_string(::getpid()));
    }
    const std::string content = RandomBytes(row.size);
    Save(source, content);
    {
        const Descriptor input(source, O_RDONLY);
        const Descriptor output(folder / "target", O_WRONLY | O_CREAT | O_TRUNC);
        WriteAll(output.Get(), "before\r\n");
        AppendFileContent(input.Get(), output.Get());
        WriteAll(output.Get(), "after\r\n");
    }
    const std::string written = ReadWhole(folder / "target");
    if (row.acrossFileSystems) {
        fs::remove(source);
    }
    // 15 is the 8 bytes of "before\r\n" plus the 7 of "after\r\n".
    ASSERT_EQ(written.size(), content.size() + 15);
    // EXPECT_TRUE on == keeps gtest from printing up to 33 MiB of bytes when the contents differ.
    EXPECT_TRUE(written == "before\r\n" + content + "after\r\n");
}

// 33 MiB passes the point where the copy hands a first stretch to writeback.
INSTANTIATE_TEST_SUITE_P(Sizes, AppendFile,
                         testing::Values(CopyCase{"empty", 0, false},
                                         CopyCase{"one_byte", 1, false},
                                         CopyCase{"more_than_a_stretch", 33u << 20, false},
                                         CopyCase{"across_file_systems", 3u << 20, true}),
                         RowName());

// The target is opened read-only, so both calls fail with EBADF, and each must throw system_error
// carrying that errno.
TEST(AppendFile, ReportsTheErrnoOfAFailedWrite) {
    TemporaryFolder folder;
    Save(folder / "source", "content");
    Save(folder / "target", "");
    const Descriptor input(folder / "source", O_RDONLY);
    const Descriptor readOnly(folder / "target", O_RDONLY);
    try {
        AppendFileContent(input.Get(), readOnly.Get());
        ADD_FAILURE() << "a copy to a read-only descriptor succeeded";
    } catch (const std::system_error& failure) {
        EXPECT_EQ(failure.code().value(), EBADF);
    }
    try {
        WriteAll(readOnly.Get(), "text");
        ADD_FAILURE() << "a write to a read-only descriptor succeeded";
    } catch (const std::system_error& failure) {
        EXPECT_EQ(failure.code().value(), EBADF);
    }
}

} // namespace
