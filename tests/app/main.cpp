// The test program's entry: like the program's own entry routine, it declares the main
// thread ready to catch before running anything, so internal errors are thrown to the
// tests instead of being shown.
#include <gtest/gtest.h>

#include "errors.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    TObj::GetCatchState().noCatcher = false;
    return RUN_ALL_TESTS();
}
