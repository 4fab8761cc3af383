# The hardening a distribution gives its programs, for every build of ours: stack
# protectors and stack-clash probes, fortified libc calls where the compiler optimises,
# a read-only relocation table bound at start-up, and position-independent executables.
#
# Fortified calls need optimisation to see object sizes and clash with the sanitizers'
# own interceptors, so they are left out of Debug, sanitized and fuzz builds; a
# packager's flags that already choose a fortify level win over ours.
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)

add_compile_options(-fstack-protector-strong -fstack-clash-protection)
add_link_options(-Wl,-z,relro,-z,now)

string(FIND "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" "_FORTIFY_SOURCE" postlane_packager_fortify)
if(NOT POSTLANE_SANITIZE AND NOT POSTLANE_FUZZ AND postlane_packager_fortify EQUAL -1)
    add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()
