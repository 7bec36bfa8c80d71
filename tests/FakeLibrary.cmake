# Test libraries that stand in for libVKVX.so.1, shared by the viewer's and
# the SAL wrapper's tests.
include_guard(GLOBAL)

# vkvx_fake_library(NAME name VERSION major minor SOURCES ... [NO_NOTE] [OMIT entry...])
#   A shared library built from SOURCES that carries its own version note
#   (major.minor, FakeVersionNote.cpp; none with NO_NOTE) and exports every
#   symbol but the OMIT entries (hidden by a version script).  SOURCES see
#   <vkvx/vkvx.h>, common/ and FAKE_MAJOR / FAKE_MINOR.
function(vkvx_fake_library)
  cmake_parse_arguments(F "NO_NOTE" "NAME" "VERSION;OMIT;SOURCES" ${ARGN})
  set(sources ${F_SOURCES})
  if(NOT F_NO_NOTE)
    list(APPEND sources ${PROJECT_SOURCE_DIR}/tests/FakeVersionNote.cpp)
  endif()
  add_library(${F_NAME} SHARED ${sources})
  list(GET F_VERSION 0 major)
  list(GET F_VERSION 1 minor)
  target_compile_definitions(${F_NAME} PRIVATE FAKE_MAJOR=${major} FAKE_MINOR=${minor})
  target_include_directories(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/api/include)
  target_link_libraries(${F_NAME} PRIVATE vkvx_common)
  set(local "")
  foreach(entry ${F_OMIT})
    string(APPEND local " ${entry};")
  endforeach()
  if(local STREQUAL "")
    set(script "{ global: *; };\n")
  else()
    set(script "{ global: *; local:${local} };\n")
  endif()
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}.map)
  file(WRITE ${map} "${script}")
  target_link_options(${F_NAME} PRIVATE "-Wl,--version-script=${map}")
  set_target_properties(${F_NAME} PROPERTIES LINK_DEPENDS ${map})
endfunction()
