# libFuzzer targets under fuzz/, built with clang, AddressSanitizer and UBSan. The whole
# tree is instrumented for coverage when the option is on, so a fuzz build lives in a
# build folder of its own (scripts/fuzz.sh).
option(POSTLANE_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

if(POSTLANE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "POSTLANE_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# postlane_fuzz_target(NAME SOURCE LIBRARIES...): one libFuzzer executable, registered
# with ctest so that replaying its corpus is part of the fuzz build's tests.
function(postlane_fuzz_target name source)
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE ${ARGN})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    postlane_apply_warnings(${name})
    add_test(NAME ${name}_corpus
             COMMAND ${name} -runs=0 ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
endfunction()
