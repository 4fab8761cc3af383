# One warnings list for every target of the project. Targets opt in with
# postlane_apply_warnings(); the list is kept clean, and POSTLANE_WERROR turns any new
# warning into a build failure. That is a developer's and CI's setting, off by default:
# a user's or a packager's compiler may know warnings ours does not, and must still build.
option(POSTLANE_WERROR "Treat warnings as errors (a developer's and CI's setting)" OFF)

set(POSTLANE_WARNINGS
    -Wall
    -Wextra
    -Wpedantic
    -Wconversion
    -Wshadow
    -Wnon-virtual-dtor
    -Woverloaded-virtual
    -Wcast-qual
    -Wformat=2
    -Wimplicit-fallthrough
    -Wmissing-declarations
    -Wnull-dereference
    -Wdouble-promotion
    -Wundef)

# GCC 12 inlines std::string's concatenations at -O3 and then reports copies of
# impossible sizes (above PTRDIFF_MAX) that "may overlap": a false positive of that
# release, raised inside the standard library wherever a string is built from pieces.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND POSTLANE_WARNINGS -Wno-restrict)
endif()

function(postlane_apply_warnings target)
    target_compile_options(${target} PRIVATE ${POSTLANE_WARNINGS})
    if(POSTLANE_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
