/*
 * Checks three debugging helpers. IsDebuggerPresent is true only in a process that a ptrace tracer
 * follows. OutputDebugStringW writes UTF-8 to standard error only while POSTLANE_DEBUG_OUTPUT is
 * set. AbortProcess ends the process with code 3 and skips atexit handlers.
 */
#include "platform/debug.h"

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "standard_error.h"

namespace {

TEST(Debugger, IsSeenOnlyWhenATracerIsAttached) {
    EXPECT_FALSE(IsDebuggerPresent());
    const pid_t child = fork();
    if (child == 0) {
        // The child asks its parent to trace it. If the system forbids this, exit code 2 tells the
        // parent to skip the test rather than fail it.
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            _exit(2);
        }
        _exit(IsDebuggerPresent() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) {
        GTEST_SKIP() << "this system does not let a process be traced";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DebugOutput, IsDiscardedUnlessAskedFor) {
    unsetenv("POSTLANE_DEBUG_OUTPUT");
    EXPECT_EQ(StandardErrorOf([] { OutputDebugStringW(u"hidden\n"); }), "");
    setenv("POSTLANE_DEBUG_OUTPUT", "1", 1);
    EXPECT_EQ(StandardErrorOf([] {
                  OutputDebugStringW(u"shown \u00e9\n");
                  // A null string adds nothing: the expected output holds only the first line,
                  // with é as its two UTF-8 bytes.
                  OutputDebugStringW(nullptr);
              }),
              "shown \xc3\xa9\n");
    unsetenv("POSTLANE_DEBUG_OUTPUT");
}

void SayAtExit() {
    std::fputs("atexit handler ran", stderr);
}

TEST(AbortProcess, EndsAtOnceWithExitCodeThree) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(SayAtExit);
            AbortProcess();
        },
        testing::ExitedWithCode(3), testing::Not(testing::HasSubstr("atexit handler ran")));
}

} // namespace
