# AddressSanitizer + UndefinedBehaviorSanitizer (LeakSanitizer comes with ASan on Linux).
# Applied to the whole tree so that every library and test runs instrumented.
option(POSTLANE_SANITIZE "Build with ASan, UBSan and LSan" OFF)

if(POSTLANE_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
