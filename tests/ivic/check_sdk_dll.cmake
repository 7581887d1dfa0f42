# The SDK's ZelkMultifunction.dll: without debug sections and symbols, with a debug link that a
# reader of debug information follows to the file beside it, and with the exports of the build's
# DLL. Run on the build machine:
#
#   cmake -D OBJDUMP=<objdump> -D SDK_DLL=<sdk>/bin/ZelkMultifunction.dll
#         -D BUILD_DLL=<the build's DLL> -P check_sdk_dll.cmake
function(objdump out)
  execute_process(COMMAND ${OBJDUMP} ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE errors
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "objdump ${ARGN}: ${errors}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

objdump(headers -h ${SDK_DLL})
if(headers MATCHES "[ \t](\\.debug_[a-z_]+)")
  message(FATAL_ERROR "${SDK_DLL} still has the section ${CMAKE_MATCH_1}")
endif()
if(NOT headers MATCHES "[ \t]\\.gnu_debuglink[ \t]")
  message(FATAL_ERROR "${SDK_DLL} has no .gnu_debuglink section")
endif()

objdump(file_header -f ${SDK_DLL})
if(file_header MATCHES "HAS_SYMS")
  message(FATAL_ERROR "${SDK_DLL} still has its symbol table")
endif()

# The link names the file beside the DLL, and its checksum matches: the debug information is read
# from there.
objdump(link -s -j .gnu_debuglink ${SDK_DLL})
if(NOT link MATCHES "ZelkMultifunctio.*n\\.dll\\.debug")
  message(FATAL_ERROR "the debug link does not name ZelkMultifunction.dll.debug:\n${link}")
endif()
objdump(info --dwarf=follow-links --dwarf=info ${SDK_DLL})
if(NOT info MATCHES "\\.debug_info section \\(loaded from [^)]*ZelkMultifunction\\.dll\\.debug\\)")
  string(SUBSTRING "${info}" 0 400 start)
  message(FATAL_ERROR "the debug information is not found through the link:\n${start}")
endif()

# Stripping kept every export.
function(export_names out dll)
  objdump(private -p ${dll})
  string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [A-Za-z_][A-Za-z0-9_]*" names "${private}")
  set(${out} "${names}" PARENT_SCOPE)
endfunction()
export_names(sdk_exports ${SDK_DLL})
export_names(build_exports ${BUILD_DLL})
list(LENGTH build_exports count)
if(count EQUAL 0 OR NOT sdk_exports STREQUAL build_exports)
  message(FATAL_ERROR "exports differ: ${SDK_DLL}: ${sdk_exports}\n${BUILD_DLL}: ${build_exports}")
endif()
message(STATUS "${SDK_DLL}: no debug sections or symbols, debug link followed, ${count} exports")
