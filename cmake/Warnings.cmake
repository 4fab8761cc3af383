# One warnings list for every target of the project. Targets opt in with
# postlane_apply_warnings(); the list is kept clean, and POSTLANE_WERROR (on in CI)
# turns any new warning into a build failure.
option(POSTLANE_WERROR "Treat warnings as errors" ON)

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

function(postlane_apply_warnings target)
    target_compile_options(${target} PRIVATE ${POSTLANE_WARNINGS})
    if(POSTLANE_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
