cmake_minimum_required(VERSION 3.25)
# Lists the DLLs that ZelkMultifunction.dll imports (objdump -p) and fails when one of them is not
# a DLL of Windows itself, such as a mingw runtime DLL (libstdc++, libgcc_s, libwinpthread).
#   cmake -D OBJDUMP=<objdump> -D DLL=<ZelkMultifunction.dll> -P check_imports.cmake
set(system_dlls advapi32.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll ws2_32.dll user32.dll
                shell32.dll shlwapi.dll version.dll)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -p ${DLL} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
if(NOT lines)
  message(FATAL_ERROR "no imports found in ${DLL}")
endif()
foreach(line IN LISTS lines)
  string(REGEX REPLACE "DLL Name: " "" name "${line}")
  string(STRIP "${name}" name)
  string(TOLOWER "${name}" lower)
  message(STATUS "imports ${name}")
  if(NOT lower IN_LIST system_dlls)
    message(FATAL_ERROR "${DLL} imports ${name}, which is not a system DLL")
  endif()
endforeach()
