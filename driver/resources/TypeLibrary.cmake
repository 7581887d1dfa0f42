# The driver's type library and the resources of ZelkMultifunction.dll besides its code.
#
# Both targets: the IDL is read by tools/codegen/idl_model.py and checked against the library's
# published shape (tools/codegen/check_idl.py); a disagreement fails the build.
#
# Windows target:
#   zelk_driver_idl        static library: the IID/CLSID/LIBID definitions (ZelkMultifunction_i.c)
#                          with the include folders of ZelkMultifunction.h (the widl header, which
#                          includes IviDriverTypeLib.h), resource.h and registry_replacements.h
#   zelk_driver_resources  interface library: the compiled resource script (TYPELIB 1, the
#                          REGISTRY scripts 101-106, the message table, the string table, the
#                          version resource and the manifest) added to whatever links it
#   ZELK_DRIVER_TYPELIB_FILE  the compiled type library (ZelkMultifunctionLib.tlb)
set(ZELK_DRIVER_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${ZELK_DRIVER_GENERATED_DIR})

set(idl_check_stamp ${ZELK_DRIVER_GENERATED_DIR}/idl_check.stamp)
zelk_codegen(check_idl OUTPUT ${idl_check_stamp}
             ARGS --idl ${ZELK_DRIVER_IDL} --include ${ZELK_IVI_IDL_DIR} --stamp ${idl_check_stamp}
             DEPENDS ${ZELK_DRIVER_IDL_FILES}
             COMMENT "Checking ZelkMultifunction.idl")
add_custom_target(zelk_driver_idl_check ALL DEPENDS ${idl_check_stamp})

if(NOT ZELK_WINDOWS)
  return()
endif()

# widl's type library, then the same with its classes pointed at the imported IVI interfaces
# instead of widl's null-GUID copies of them (see tools/codegen/typelib_imports.py).
zelk_widl(IDL ${ZELK_DRIVER_IDL} OUTPUT_DIR ${ZELK_DRIVER_GENERATED_DIR}
          TLB widl_tlb HEADER driver_header IIDS driver_iids
          INCLUDE_DIRS ${ZELK_IVI_IDL_DIR} TLB_DIRS ${ZELK_IVI_TYPELIB_DIR}
          DEPENDS ${ZELK_IVI_IDL_DIR}/IviDriverTypeLib.idl ${ZELK_IVI_TYPELIB_FILE})
set(ZELK_DRIVER_TYPELIB_FILE ${ZELK_DRIVER_GENERATED_DIR}/ZelkMultifunctionLib.tlb
    CACHE INTERNAL "The driver's type library")
zelk_codegen(typelib_imports OUTPUT ${ZELK_DRIVER_TYPELIB_FILE}
             ARGS --import ${ZELK_IVI_TYPELIB_FILE} --input ${widl_tlb}
                  --output ${ZELK_DRIVER_TYPELIB_FILE}
             DEPENDS ${widl_tlb} ${ZELK_IVI_TYPELIB_FILE} ${idl_check_stamp}
             COMMENT "Pointing the type library's classes at the imported IVI interfaces")
add_custom_target(zelk_driver_idl_files DEPENDS ${ZELK_DRIVER_TYPELIB_FILE} ${driver_header})
add_dependencies(zelk_driver_idl_files zelk_ivi_typelib_files zelk_driver_idl_check)

add_library(zelk_driver_idl STATIC ${driver_iids})
add_dependencies(zelk_driver_idl zelk_driver_idl_files)
target_include_directories(zelk_driver_idl PUBLIC ${ZELK_DRIVER_GENERATED_DIR}
                                                  ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zelk_driver_idl PUBLIC zelk_ivi_typelib)

# The registry scripts of the four classes from one template: class, ProgID stem, description.
set(ZELK_CLASS_SCRIPTS
    "ZelkMultifunction|ZelkMultifunction.ZelkMultifunction|ZelkMultifunction Class"
    "ZelkMultifunctionDacChannel|ZelkMultifunction.DacChannel|ZelkMultifunctionDacChannel Class"
    "ZelkMultifunctionCounterChannel|ZelkMultifunction.CounterChannel|ZelkMultifunctionCounterChannel Class"
    "ZelkMultifunctionDioChannel|ZelkMultifunction.DioChannel|ZelkMultifunctionDioChannel Class")
set(class_scripts "")
foreach(row IN LISTS ZELK_CLASS_SCRIPTS)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 ZELK_CLASS)
  list(GET fields 1 ZELK_PROGID)
  list(GET fields 2 ZELK_DESCRIPTION)
  set(script ${ZELK_DRIVER_GENERATED_DIR}/${ZELK_CLASS}.rgs)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/ComClass.rgs.in ${script} @ONLY)
  list(APPEND class_scripts ${script})
endforeach()

get_filename_component(message_table_dir ${ZELK_DRIVER_MESSAGES_BIN} DIRECTORY)
set(resource_inputs ${ZELK_DRIVER_TYPELIB_FILE} ${ZELK_IVI_TYPELIB_FILE} ${class_scripts}
    ${ZELK_DRIVER_MESSAGES_BIN}
    ${CMAKE_CURRENT_LIST_DIR}/resource.h ${CMAKE_CURRENT_LIST_DIR}/ZelkMultifunctionAppId.rgs
    ${CMAKE_CURRENT_LIST_DIR}/ZelkMultifunction.manifest)
zelk_windres(driver_res RC ${CMAKE_CURRENT_LIST_DIR}/ZelkMultifunction.rc
             INCLUDE_DIRS ${CMAKE_CURRENT_LIST_DIR} ${ZELK_DRIVER_GENERATED_DIR}
                          ${ZELK_IVI_TYPELIB_DIR} ${message_table_dir}
             DEPENDS ${resource_inputs})
add_custom_target(zelk_driver_resource_files DEPENDS ${driver_res})
add_dependencies(zelk_driver_resource_files zelk_driver_idl_files zelk_ivi_typelib_files
                 zelk_driver_message_resource_files)

add_library(zelk_driver_resources INTERFACE)
target_sources(zelk_driver_resources INTERFACE ${driver_res})
add_dependencies(zelk_driver_resources zelk_driver_resource_files)
