// The test program's entry: like the program's own entry routine, it declares the main
// thread ready to catch before running anything, so failures raised there are thrown to
// the tests instead of being shown.
#include <gtest/gtest.h>

#include "errors.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Death tests start the program afresh, so each sees the process-wide state
    // (stop modes, the memory exception pool) as a new process does.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TObj::GetCatchState().noCatcher = false;
    return RUN_ALL_TESTS();
}
