# kr4_component(<name> [SOURCES ...] DEPS ...): one static library per
# component (an interface library when it has no sources), included as
# <name>/header.h from src/. DEPS names the components whose headers it may
# include, besides other libraries; the test "floors" holds every source of
# src/<folder> to the components its folder's libraries declare (see
# cmake/check_floors.cmake).
function(kr4_component name)
  cmake_parse_arguments(C "" "" "SOURCES;DEPS" ${ARGN})
  if(C_SOURCES)
    add_library(${name} STATIC ${C_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${C_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${C_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY KR4_COMPONENTS ${name})
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}/src" "${CMAKE_CURRENT_SOURCE_DIR}")
  set_property(GLOBAL PROPERTY KR4_COMPONENT_${name}_FOLDER "${folder}")
  set_property(GLOBAL PROPERTY KR4_COMPONENT_${name}_DEPS "${C_DEPS}")
endfunction()

# kr4_write_floors(<file>): writes what the components declare for the floors
# test: KR4_FLOORS, KR4_COMPONENTS and each component's folder and DEPS.
function(kr4_write_floors file)
  get_property(components GLOBAL PROPERTY KR4_COMPONENTS)
  set(body "set(KR4_FLOORS \"${KR4_FLOORS}\")\nset(KR4_COMPONENTS \"${components}\")\n")
  foreach(c IN LISTS components)
    get_property(folder GLOBAL PROPERTY KR4_COMPONENT_${c}_FOLDER)
    get_property(deps GLOBAL PROPERTY KR4_COMPONENT_${c}_DEPS)
    string(APPEND body "set(KR4_COMPONENT_${c}_FOLDER \"${folder}\")\nset(KR4_COMPONENT_${c}_DEPS \"${deps}\")\n")
  endforeach()
  file(GENERATE OUTPUT "${file}" CONTENT "${body}")
endfunction()

# kr4_test(<name> SOURCES ... DEPS ... [KEYS <key set>]): one GoogleTest
# executable per component. It trusts the key set given (keys_test,
# keys_prod or keys_none), by default none.
function(kr4_test name)
  cmake_parse_arguments(T "" "KEYS" "SOURCES;DEPS" ${ARGN})
  if(NOT T_KEYS)
    set(T_KEYS keys_none)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_DEPS} ${T_KEYS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
endfunction()

# kr4_resources(<target> <folder> <prefix>): compiles every file under <folder>
# into a GResource bundle whose paths are <prefix>/<relative path>, and links
# it into <target>. The bundle registers itself when the program loads, so
# <target> should be the executable (an unreferenced object in a static
# library would be dropped by the linker). Adding or removing a file of the
# folder re-runs the configure step.
function(kr4_resources target folder prefix)
  find_program(KR4_GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KR4_GIO REQUIRED gio-2.0)
  get_filename_component(folder "${folder}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false RELATIVE "${folder}" "${folder}/*")
  list(SORT files)
  string(MAKE_C_IDENTIFIER "${target}" cname)
  set(xml "${CMAKE_CURRENT_BINARY_DIR}/${cname}.gresource.xml")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${cname}_resources.c")
  set(body "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"${prefix}\">\n")
  set(inputs "")
  foreach(f IN LISTS files)
    set(name "${f}")
    string(REPLACE "&" "&amp;" name "${name}")
    string(REPLACE "<" "&lt;" name "${name}")
    string(REPLACE ">" "&gt;" name "${name}")
    string(APPEND body "    <file>${name}</file>\n")
    list(APPEND inputs "${folder}/${f}")
  endforeach()
  string(APPEND body "  </gresource>\n</gresources>\n")
  set(old "")
  if(EXISTS "${xml}")
    file(READ "${xml}" old)
  endif()
  if(NOT old STREQUAL body)
    file(WRITE "${xml}" "${body}")
  endif()
  add_custom_command(
    OUTPUT "${source}"
    COMMAND "${KR4_GLIB_COMPILE_RESOURCES}" "--sourcedir=${folder}" --generate-source "--c-name=${cname}_resources"
            "--target=${source}" "${xml}"
    DEPENDS "${xml}" ${inputs}
    COMMENT "Bundling ${folder} as ${prefix}"
    VERBATIM)
  set_source_files_properties("${source}" PROPERTIES INCLUDE_DIRECTORIES "${KR4_GIO_INCLUDE_DIRS}")
  target_sources(${target} PRIVATE "${source}")
  target_link_libraries(${target} PRIVATE ${KR4_GIO_LINK_LIBRARIES})
endfunction()
