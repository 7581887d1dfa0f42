# Test, benchmark and fuzz-target helpers shared by every folder.
#
#   zelk_add_gtest(<name> SOURCES ... [LIBS ...])      one test program, one CTest test
#   zelk_add_benchmark(<name> SOURCES ... [LIBS ...])  Google Benchmark program, native only
#   zelk_add_benchmark_program(<name> SOURCES ... [LIBS ...])  plain benchmark program, native
#                                                      and Windows (run under Wine by hand)
#   zelk_add_fuzzer(<name> SOURCES ... [LIBS ...])     libFuzzer target, fuzz build only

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

function(zelk_add_gtest name)
  if(ZELK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${ZELK_GMOCK} ${ZELK_GTEST_MAIN})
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
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()

function(zelk_add_benchmark_program name)
  if(ZELK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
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
