# Test, benchmark and fuzz-target helpers shared by every folder.
#
#   zelk_add_gtest(<name> SOURCES ... [LIBS ...] [LOOPBACK <first> <last>])
#       one test program, one CTest test
#   zelk_add_benchmark(<name> SOURCES ... [LIBS ...] [LOOPBACK <first> <last>])
#       Google Benchmark program, native only
#   zelk_add_benchmark_program(<name> SOURCES ... [LIBS ...] [LOOPBACK <first> <last>])
#       plain benchmark program, native and Windows (run under Wine by hand)
#   zelk_add_fuzzer(<name> SOURCES ... [LIBS ...])     libFuzzer target, fuzz build only
#
# Windows tests share one Wine prefix, and with it one registry. Every test that changes a class,
# type-library or component-category registration in it (even for a moment, restoring it
# afterwards), or whose outcome depends on what is registered there, holds the resource lock
# zelk_registry while it runs, so that no such test sees another's registrations.
#
# LOOPBACK declares the loopback addresses 127.0.0.<first> to 127.0.0.<last> that the program's
# fake mainframes and test peers listen on (port 7117); a program that listens nowhere declares
# none. Declared ranges may not overlap: programs run in parallel. The program reaches its range
# through tests/support/loopback.h (LoopbackNumber(k), LoopbackHost(k): the k-th address of the
# range, from 0), never by writing the numbers again. ZELK_LOOPBACK_SHIFT in the environment of a
# test run moves every range up by that many addresses (continuing into 127.0.1.x and beyond), so
# the suite can run beside another process that holds some 127.0.0.N:7117.

if(ZELK_WINDOWS)
  # GoogleTest is built from the distribution's sources for the cross target.
  find_path(ZELK_GOOGLETEST_SOURCE CMakeLists.txt
            PATHS /usr/src/googletest NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${ZELK_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  set(ZELK_GTEST_MAIN gtest_main)
  set(ZELK_GMOCK gmock)

  # Test programs run under Wine in a prefix kept inside the build tree.
  find_program(ZELK_WINE wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_program(ZELK_WINESERVER NAMES wineserver wineserver64 PATHS /usr/lib/wine
               NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(ZELK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE @ONLY)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)

  # One persistent Wine server for the whole test run (see wine-run.sh).
  add_test(NAME wine_server_start COMMAND ${CMAKE_BINARY_DIR}/wine-run.sh --start-server)
  add_test(NAME wine_server_stop COMMAND ${CMAKE_BINARY_DIR}/wine-run.sh --stop-server)
  set_tests_properties(wine_server_start PROPERTIES FIXTURES_SETUP wine_server)
  set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine_server)
elseif(NOT ZELK_FUZZ)
  find_package(GTest REQUIRED)
  set(ZELK_GTEST_MAIN GTest::gtest_main)
  set(ZELK_GMOCK GTest::gmock)
  find_package(benchmark QUIET)
endif()

# Checks a LOOPBACK declaration against every earlier one and hands the range to the program.
function(_zelk_declare_loopback name range)
  if(NOT range)
    return()
  endif()
  list(LENGTH range count)
  if(NOT count EQUAL 2)
    message(FATAL_ERROR "${name}: LOOPBACK takes two numbers, <first> <last>")
  endif()
  list(GET range 0 first)
  list(GET range 1 last)
  if(NOT first MATCHES "^[0-9]+$" OR NOT last MATCHES "^[0-9]+$" OR first LESS 1
     OR last GREATER 254 OR first GREATER last)
    message(FATAL_ERROR "${name}: LOOPBACK ${first} ${last} is not a range within 1 to 254")
  endif()
  get_property(declared GLOBAL PROPERTY ZELK_LOOPBACK_RANGES)
  foreach(entry IN LISTS declared)
    string(REPLACE ":" ";" fields "${entry}")
    list(GET fields 0 other)
    list(GET fields 1 otherFirst)
    list(GET fields 2 otherLast)
    if(NOT (last LESS otherFirst OR first GREATER otherLast))
      message(FATAL_ERROR "${name}: LOOPBACK ${first} ${last} overlaps the range "
                          "${otherFirst} ${otherLast} of ${other}")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ZELK_LOOPBACK_RANGES "${name}:${first}:${last}")
  target_compile_definitions(${name} PRIVATE ZELK_LOOPBACK_FIRST=${first}
                                             ZELK_LOOPBACK_LAST=${last})
endfunction()

function(zelk_add_gtest name)
  if(ZELK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LOOPBACK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # tests/support's headers (status assertions, loopback addresses) serve every test program.
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zelk_test_headers ${ZELK_GMOCK}
                                        ${ZELK_GTEST_MAIN})
  _zelk_declare_loopback(${name} "${ARG_LOOPBACK}")
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  if(ZELK_WINDOWS)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_server)
  endif()
endfunction()

function(zelk_add_benchmark name)
  if(ZELK_WINDOWS OR ZELK_FUZZ OR NOT benchmark_FOUND)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LOOPBACK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zelk_test_headers benchmark::benchmark)
  _zelk_declare_loopback(${name} "${ARG_LOOPBACK}")
endfunction()

function(zelk_add_benchmark_program name)
  if(ZELK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LOOPBACK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zelk_test_headers)
  _zelk_declare_loopback(${name} "${ARG_LOOPBACK}")
  if(NOT ZELK_WINDOWS)
    find_package(Threads REQUIRED)
    target_link_libraries(${name} PRIVATE Threads::Threads)
  endif()
endfunction()

function(zelk_add_fuzzer name)
  if(NOT ZELK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY ZELK_FUZZERS ${name})
endfunction()
