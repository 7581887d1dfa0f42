# widl, the IDL compiler of the Windows toolchain, and the folders it needs. The Windows build
# compiles the IDL with it; the native build's tests of tools/codegen build small type libraries.
#
#   zelk_widl(IDL <file.idl> OUTPUT_DIR <dir> [TLB <var>] [HEADER <var>] [IIDS <var>]
#             [INCLUDE_DIRS ...] [TLB_DIRS ...] [DEPENDS ...])
#       Compiles the IDL into <dir>/<name>.tlb, <name>.h and <name>_i.c as asked; each <var>
#       receives the path of its output. INCLUDE_DIRS are searched for imported IDL, TLB_DIRS for
#       type libraries named by importlib (Wine's stdole2.tlb is always searched).
#
#   ZELK_WIDL            the program
#   ZELK_WIDL_IDL_DIR    the IDL folder of libwine-dev (the one with oaidl.idl), passed with -I
#   ZELK_WIDL_STDOLE_DIR the folder of Wine's 64-bit stdole2.tlb, passed with -L
find_program(ZELK_WIDL NAMES x86_64-w64-mingw32-widl widl REQUIRED)

# The IDL folder of libwine-dev (the one with oaidl.idl) and the folder of Wine's 64-bit stdole2.tlb
# are looked up in the package database, so no distribution path is written in here.
function(_zelk_find_packaged_file out_var query suffix)
    execute_process(COMMAND dpkg-query -S ${query}
                    OUTPUT_VARIABLE listing ERROR_QUIET RESULT_VARIABLE rc)
    set(found "")
    if(rc EQUAL 0)
        string(REPLACE "\n" ";" lines "${listing}")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "^[^:]+(:[^:]+)?: " "" path "${line}")
            if(path MATCHES "${suffix}$" AND EXISTS "${path}")
                set(found "${path}")
                break()
            endif()
        endforeach()
    endif()
    set(${out_var} "${found}" PARENT_SCOPE)
endfunction()

# Sets the cache variable <var> to the folder of the packaged file that matches <suffix>.
function(_zelk_packaged_dir var query suffix description)
    if(${var})
        return()
    endif()
    _zelk_find_packaged_file(file "${query}" "${suffix}")
    if(NOT file)
        message(FATAL_ERROR "${description} not found (see scripts/build-and-test.sh packages)")
    endif()
    get_filename_component(dir "${file}" DIRECTORY)
    set(${var} "${dir}" CACHE PATH "Folder of ${description}")
endfunction()

_zelk_packaged_dir(ZELK_WIDL_IDL_DIR "*/oaidl.idl" "/wine/windows/oaidl.idl"
                   "oaidl.idl of libwine-dev")
_zelk_packaged_dir(ZELK_WIDL_STDOLE_DIR "stdole2.tlb" "x86_64-windows/stdole2.tlb"
                   "Wine's 64-bit stdole2.tlb")

function(zelk_widl)
    cmake_parse_arguments(ARG "" "IDL;OUTPUT_DIR;TLB;HEADER;IIDS" "INCLUDE_DIRS;TLB_DIRS;DEPENDS"
                          ${ARGN})
    get_filename_component(idl "${ARG_IDL}" ABSOLUTE)
    get_filename_component(name "${idl}" NAME_WE)
    file(MAKE_DIRECTORY "${ARG_OUTPUT_DIR}")
    set(flags --win64 -I${ZELK_WIDL_IDL_DIR})
    foreach(dir IN LISTS ARG_INCLUDE_DIRS)
        list(APPEND flags -I${dir})
    endforeach()
    set(tlb_flags -L${ZELK_WIDL_STDOLE_DIR})
    foreach(dir IN LISTS ARG_TLB_DIRS)
        list(APPEND tlb_flags -L${dir})
    endforeach()
    foreach(kind TLB HEADER IIDS)
        if(NOT ARG_${kind})
            continue()
        endif()
        if(kind STREQUAL "TLB")
            set(out "${ARG_OUTPUT_DIR}/${name}.tlb")
            set(mode -t ${tlb_flags})
        elseif(kind STREQUAL "HEADER")
            set(out "${ARG_OUTPUT_DIR}/${name}.h")
            set(mode -h)
        else()
            set(out "${ARG_OUTPUT_DIR}/${name}_i.c")
            set(mode -u)
        endif()
        add_custom_command(OUTPUT "${out}"
                           COMMAND ${ZELK_WIDL} ${flags} ${mode} -o "${out}" "${idl}"
                           DEPENDS "${idl}" ${ARG_DEPENDS}
                           COMMENT "widl ${kind} ${name}"
                           VERBATIM)
        set(${ARG_${kind}} "${out}" PARENT_SCOPE)
    endforeach()
endfunction()
