# Build helpers for the Windows target: IDL through widl (cmake/ZelkWidl.cmake) and resource
# scripts through windres.
#
#   zelk_windres(<var> RC <file.rc> [INCLUDE_DIRS ...] [DEPENDS ...])
#       Compiles the resource script into a COFF object (path in <var>) to add to a target's
#       sources. Files named in the script are looked up in INCLUDE_DIRS.
include(${PROJECT_SOURCE_DIR}/cmake/ZelkWidl.cmake)

function(zelk_windres out_var)
    cmake_parse_arguments(ARG "" "RC" "INCLUDE_DIRS;DEPENDS" ${ARGN})
    get_filename_component(rc "${ARG_RC}" ABSOLUTE)
    get_filename_component(name "${rc}" NAME_WE)
    set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}.res.o")
    set(flags "")
    foreach(dir IN LISTS ARG_INCLUDE_DIRS)
        list(APPEND flags -I${dir})
    endforeach()
    add_custom_command(OUTPUT "${out}"
                       COMMAND ${CMAKE_RC_COMPILER} -O coff ${flags} -i "${rc}" -o "${out}"
                       DEPENDS "${rc}" ${ARG_DEPENDS}
                       COMMENT "windres ${name}"
                       VERBATIM)
    set(${out_var} "${out}" PARENT_SCOPE)
endfunction()
