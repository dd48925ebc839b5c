# Checks that every component stands on its floors:
#   cmake -DDECLARED=<file written by kr4_write_floors> -DSOURCE_ROOT=<src> -P check_floors.cmake
#
# Rules (direct, not transitive: a component names every component whose
# headers it includes, so its CMakeLists shows its floors):
#   1. every component lives in a folder of KR4_FLOORS;
#   2. a component declares only components of lower floors (or its own
#      folder's), and only a component of the folder "app" declares wl or app;
#   3. every #include "x/..." of src/<folder> names the folder itself or a
#      component that one of the folder's components declares.
# Includes of headers outside src/ (system and library headers) are not
# looked at. Fails with one line per breach.
if(NOT DECLARED OR NOT SOURCE_ROOT)
  message(FATAL_ERROR "usage: cmake -DDECLARED=<file> -DSOURCE_ROOT=<src> -P check_floors.cmake")
endif()
include("${DECLARED}")
get_filename_component(SOURCE_ROOT "${SOURCE_ROOT}" ABSOLUTE)

set(breaches "")
set(folders "")
foreach(c IN LISTS KR4_COMPONENTS)
  set(folder "${KR4_COMPONENT_${c}_FOLDER}")
  list(FIND KR4_FLOORS "${folder}" rank)
  if(rank LESS 0)
    list(APPEND breaches "component ${c}: its folder ${folder} is not one of the floors (${KR4_FLOORS})")
    continue()
  endif()
  list(APPEND folders "${folder}")
  list(APPEND allowed_${folder} "${folder}")
  foreach(d IN LISTS KR4_COMPONENT_${c}_DEPS)
    list(FIND KR4_COMPONENTS "${d}" known)
    if(known LESS 0)
      continue()  # a library that is not a component
    endif()
    set(dfolder "${KR4_COMPONENT_${d}_FOLDER}")
    list(FIND KR4_FLOORS "${dfolder}" drank)
    if(NOT dfolder STREQUAL folder AND NOT drank LESS rank)
      list(APPEND breaches "component ${c} declares ${d}, which stands on the same floor or above it")
    elseif((dfolder STREQUAL "wl" OR dfolder STREQUAL "app") AND NOT folder STREQUAL "app" AND NOT dfolder STREQUAL folder)
      list(APPEND breaches "component ${c} declares ${d}: only app stands on wl and app")
    endif()
    list(APPEND allowed_${folder} "${dfolder}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES folders)

set(files 0)
foreach(folder IN LISTS folders)
  list(REMOVE_DUPLICATES allowed_${folder})
  file(GLOB_RECURSE sources RELATIVE "${SOURCE_ROOT}" "${SOURCE_ROOT}/${folder}/*.h" "${SOURCE_ROOT}/${folder}/*.cpp"
       "${SOURCE_ROOT}/${folder}/*.cc")
  list(SORT sources)
  foreach(source IN LISTS sources)
    math(EXPR files "${files} + 1")
    file(STRINGS "${SOURCE_ROOT}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z0-9_]+/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
      string(REGEX REPLACE "/.*" "" target "${header}")
      if(NOT IS_DIRECTORY "${SOURCE_ROOT}/${target}")
        continue()
      endif()
      list(FIND allowed_${folder} "${target}" ok)
      if(ok LESS 0)
        string(REPLACE ";" " " declared "${allowed_${folder}}")
        list(APPEND breaches "${source} includes \"${header}\": ${folder} stands only on ${declared}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(breaches)
  string(REPLACE ";" "\n  " text "${breaches}")
  message(FATAL_ERROR "floors broken:\n  ${text}")
endif()
string(REPLACE ";" " " folders "${folders}")
message(STATUS "floors hold: ${files} files in ${folders}")
