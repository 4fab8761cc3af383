# Resources and exports of modules.
#
# postlane_add_resources(TARGET DESCRIPTION [FILE...])
#   Compiles the resource description (format in tools/rc/description.h) with the
#   resource compiler and links the result into TARGET, whose file then carries the
#   resources in its resource section. FILE names what the description reads besides
#   itself (icon files), so that a change there compiles it again.
#
# postlane_export_symbols(TARGET SYMBOL...)
#   Makes the executable TARGET export exactly the listed symbols (and nothing else),
#   through a dynamic list, so that GetProcAddress on its handle finds them. Each symbol
#   is linked in even when it lives in a static library that no code calls into.

function(postlane_add_resources target description)
    get_filename_component(description_path ${description} ABSOLUTE)
    get_filename_component(description_name ${description} NAME_WE)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_${description_name}_resources.cpp)
    add_custom_command(
        OUTPUT ${output}
        COMMAND postlane_rc ${description_path} ${output}
        DEPENDS postlane_rc ${description_path} ${ARGN}
        COMMENT "Compiling resources ${description}"
        VERBATIM)
    target_sources(${target} PRIVATE ${output})
endfunction()

function(postlane_export_symbols target)
    set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_exports.list)
    set(content "{\n")
    foreach(symbol IN LISTS ARGN)
        string(APPEND content "    ${symbol};\n")
    endforeach()
    string(APPEND content "};\n")
    file(CONFIGURE OUTPUT ${list_file} CONTENT "${content}")
    target_link_options(${target} PRIVATE "LINKER:--dynamic-list=${list_file}")
    # An export is part of the program although no code of its own calls it: make the
    # linker take its definition from a static library all the same.
    foreach(symbol IN LISTS ARGN)
        target_link_options(${target} PRIVATE "LINKER:--undefined=${symbol}")
    endforeach()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${list_file})
endfunction()
