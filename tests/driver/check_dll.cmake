cmake_minimum_required(VERSION 3.25)
# Checks of ZelkMultifunction.dll as a file:
# - it imports only DLLs of Windows itself (objdump -p), never a mingw runtime DLL (libstdc++,
#   libgcc_s, libwinpthread): its C/C++ runtime is linked in;
# - loading it runs no initialisation code of the driver but the module's own (nm): every other
#   object is made on first use, so nothing of the driver runs under the loader lock. (The
#   runtime's own start-up code sits in sections of its own and is not counted.)
#   cmake -D OBJDUMP=<objdump> -D NM=<nm> -D DLL=<ZelkMultifunction.dll> -P check_dll.cmake
# (api-ms-win-core-synch-l1-2-0.dll: the API set of WaitOnAddress, as the Windows SDK links it.)
set(system_dlls advapi32.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll ws2_32.dll user32.dll
                shell32.dll shlwapi.dll version.dll api-ms-win-core-synch-l1-2-0.dll)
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

execute_process(COMMAND ${NM} ${DLL} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm ${DLL} failed")
endif()
string(REGEX MATCHALL "\n[0-9a-f]+ [tT] _GLOBAL__sub_I_[^\n]*" initialisers "${symbols}")
foreach(line IN LISTS initialisers)
  string(REGEX REPLACE ".* _GLOBAL__sub_I_" "" unit "${line}")
  message(STATUS "load-time initialisation: ${unit}")
  # The module's translation unit (named after its first function, DllMain) registers the end
  # of its module object; nothing else may run at load time.
  if(NOT unit STREQUAL "DllMain")
    message(FATAL_ERROR "${DLL} runs initialisation code of ${unit} when it loads")
  endif()
endforeach()
