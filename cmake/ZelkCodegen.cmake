# The build's code generators: Python 3 scripts (standard library only) in tools/codegen, one per
# kind of generated file, over one table reader and one writer (see tools/codegen/README.md).
# Each checks its tables against the sources they depend on and fails the build, naming file and
# line, on any disagreement; a file whose text would not change is left alone.
#
#   zelk_codegen(<script> OUTPUT <file>... ARGS <argument>... DEPENDS <file>... COMMENT <text>)
#       runs tools/codegen/<script>.py with the arguments to make the outputs, again whenever a
#       file named in DEPENDS or any of the generators' sources changes.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(ZELK_CODEGEN_DIR ${PROJECT_SOURCE_DIR}/tools/codegen)
file(GLOB ZELK_CODEGEN_SOURCES CONFIGURE_DEPENDS ${ZELK_CODEGEN_DIR}/*.py)

function(zelk_codegen script)
  cmake_parse_arguments(ARG "" "COMMENT" "OUTPUT;ARGS;DEPENDS" ${ARGN})
  add_custom_command(OUTPUT ${ARG_OUTPUT}
                     COMMAND Python3::Interpreter -B ${ZELK_CODEGEN_DIR}/${script}.py ${ARG_ARGS}
                     DEPENDS ${ARG_DEPENDS} ${ZELK_CODEGEN_SOURCES}
                     COMMENT "${ARG_COMMENT}"
                     VERBATIM)
endfunction()
