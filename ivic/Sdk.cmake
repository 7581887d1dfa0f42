# The SDK folder of the build tree (Windows target): what a C or C++ program needs to use
# ZelkMultifunction.dll, through its C interface or through COM, and nothing of the build tree
# besides. Target zelk_sdk; ZELK_SDK_DIR names the folder.
#
#   include/  ZelkMultifunction.h (the IVI-C header) and visa_types.h, which it includes;
#             ZelkMultifunctionCom.h (the COM interfaces, classes and enumerations, for C and C++)
#             and IviDriverTypeLib.h (the IVI inherent interfaces), which it includes
#   idl/      ZelkMultifunctionCom.idl (the driver's IDL, under the name of its header) and
#             IviDriverTypeLib.idl, which it imports
#   src/      ZelkMultifunctionCom_i.c and IviDriverTypeLib_i.c: the IID, CLSID and LIBID
#             definitions, compiled into the program that uses them
#   lib/      libZelkMultifunction.dll.a (mingw-w64) and ZelkMultifunction.lib (MSVC)
#   bin/      ZelkMultifunction.dll without debug information, ZelkMultifunction.dll.debug (its
#             symbols and debug information, found by debuggers through the DLL's debug link),
#             ZelkMultifunctionLib.tlb and IviDriverTypeLib.tlb
#
# The COM headers and the _i.c files are made by widl from the SDK's own copies of the IDL, so the
# shipped IDL is known to compile by itself. The IVI-C header keeps its name; the COM header takes
# another, so that both can be included from one folder.
set(ZELK_SDK_DIR ${CMAKE_BINARY_DIR}/sdk CACHE INTERNAL "The SDK folder of the build tree")
foreach(folder include idl src lib bin)
  file(MAKE_DIRECTORY ${ZELK_SDK_DIR}/${folder})
endforeach()

# Files copied as they are: source | path in the SDK folder.
set(sdk_copies
    "${ZELK_IVIC_PUBLIC_HEADER}|include/ZelkMultifunction.h"
    "${ZELK_IVIC_VISA_HEADER}|include/visa_types.h"
    "${ZELK_DRIVER_IDL}|idl/ZelkMultifunctionCom.idl"
    "${ZELK_IVI_IDL_DIR}/IviDriverTypeLib.idl|idl/IviDriverTypeLib.idl"
    "$<TARGET_LINKER_FILE:ZelkMultifunction>|lib/libZelkMultifunction.dll.a"
    "${ZELK_MSVC_IMPORT_LIBRARY}|lib/ZelkMultifunction.lib"
    "${ZELK_DRIVER_TYPELIB_FILE}|bin/ZelkMultifunctionLib.tlb"
    "${ZELK_IVI_TYPELIB_FILE}|bin/IviDriverTypeLib.tlb")
set(sdk_files "")
foreach(row IN LISTS sdk_copies)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 source)
  list(GET fields 1 destination)
  add_custom_command(OUTPUT ${ZELK_SDK_DIR}/${destination}
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source}
                             ${ZELK_SDK_DIR}/${destination}
                     DEPENDS ${source} ZelkMultifunction
                     VERBATIM)
  list(APPEND sdk_files ${ZELK_SDK_DIR}/${destination})
endforeach()

# widl's header and IID definitions of each shipped IDL, run in idl/ on the file's own name (the
# header then names that file, not a path of the build machine).
foreach(name ZelkMultifunctionCom IviDriverTypeLib)
  set(header ${ZELK_SDK_DIR}/include/${name}.h)
  set(iids ${ZELK_SDK_DIR}/src/${name}_i.c)
  add_custom_command(OUTPUT ${header} ${iids}
                     COMMAND ${ZELK_WIDL} --win64 -I${ZELK_WIDL_IDL_DIR} -I. -h -o ${header}
                             ${name}.idl
                     COMMAND ${ZELK_WIDL} --win64 -I${ZELK_WIDL_IDL_DIR} -I. -u -o ${iids}
                             ${name}.idl
                     DEPENDS ${ZELK_SDK_DIR}/idl/ZelkMultifunctionCom.idl
                             ${ZELK_SDK_DIR}/idl/IviDriverTypeLib.idl
                     WORKING_DIRECTORY ${ZELK_SDK_DIR}/idl
                     COMMENT "widl ${name}.idl of the SDK folder"
                     VERBATIM)
  list(APPEND sdk_files ${header} ${iids})
endforeach()

# The DLL without its symbols and debug information, which go into the file beside it that the
# DLL's debug link (.gnu_debuglink: the file's name and checksum) names. The build tree's own DLL
# keeps them.
set(sdk_dll ${ZELK_SDK_DIR}/bin/ZelkMultifunction.dll)
set(sdk_dll_debug ${sdk_dll}.debug)
add_custom_command(OUTPUT ${sdk_dll} ${sdk_dll_debug}
                   COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:ZelkMultifunction>
                           ZelkMultifunction.dll.debug
                   COMMAND ${CMAKE_OBJCOPY} --strip-all
                           --add-gnu-debuglink=ZelkMultifunction.dll.debug
                           $<TARGET_FILE:ZelkMultifunction> ZelkMultifunction.dll
                   DEPENDS ZelkMultifunction
                   WORKING_DIRECTORY ${ZELK_SDK_DIR}/bin
                   COMMENT "Stripping ZelkMultifunction.dll into the SDK folder, with its debug link"
                   VERBATIM)
list(APPEND sdk_files ${sdk_dll} ${sdk_dll_debug})

add_custom_target(zelk_sdk ALL DEPENDS ${sdk_files})
