# Build-time savings (VOXMANTLE_FAST_BUILD, on by default).  None of them
# changes what is compiled or checked:
#  - sanitizer and fuzz builds carry line tables only (-g1): every
#    sanitizer report still shows function, file and line, and the objects
#    are far smaller to write and to link;
#  - programs and libraries are linked with lld (the lld package; gold, then
#    the default linker, when it is missing): about half the CPU time of
#    the default linker;
#  - the test programs share one precompiled header (GoogleTest/GoogleMock,
#    the standard library, log4cplus and the project's base headers),
#    attached to every test program at the end of the configuration by
#    voxmantle_fast_build_finish(), so test folders need nothing of their
#    own.  (The libraries gain nothing from one: their sources are small,
#    and loading a precompiled header costs as much as it saves.)

if(VOXMANTLE_SANITIZE OR VOXMANTLE_TSAN OR VOXMANTLE_FUZZ)
  # Comes after the configuration's own -g, so it wins.
  add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
endif()

include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VOXMANTLE_LINKER_LLD)
if(VOXMANTLE_LINKER_LLD)
  add_link_options(-fuse-ld=lld)
else()
  check_linker_flag(CXX -fuse-ld=gold VOXMANTLE_LINKER_GOLD)
  if(VOXMANTLE_LINKER_GOLD)
    add_link_options(-fuse-ld=gold)
  endif()
endif()

# The headers nearly every test program includes.  A header listed here is
# seen first by every test source, before the source's own includes.
set(VOXMANTLE_TEST_PCH_HEADERS
  <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring>
  <fstream> <functional> <map> <memory> <mutex> <set> <sstream> <string>
  <thread> <vector>
  <gtest/gtest.h> <gmock/gmock.h>
  <log4cplus/logger.h> <log4cplus/appender.h>
  <telvaro/Object.h> <telvaro/Logger.h> <telvaro/MemAllocator.h>
  <telvaro/Assertion.h> <telvaro/CountedObjPtr.h> <telvaro/Handle.h>
  <LogCapture.h>)

# All targets defined in <dir> and the folders below it.
function(voxmantle_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    voxmantle_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Called once at the end of the top CMakeLists.txt.
function(voxmantle_fast_build_finish)
  voxmantle_collect_targets(${PROJECT_SOURCE_DIR} targets)

  if(NOT VOXMANTLE_TESTS OR NOT TARGET voxmantle-testsupport)
    return()
  endif()
  # The precompiled header is built once, by a test program of its own with
  # the compile flags every test program has (it runs no test).
  set(pch_source ${PROJECT_BINARY_DIR}/voxmantle-test-pch.cpp)
  file(CONFIGURE OUTPUT ${pch_source} CONTENT "// Builds the test programs' precompiled header.\n")
  add_executable(voxmantle-test-pch ${pch_source})
  target_link_libraries(voxmantle-test-pch PRIVATE voxmantle-infra voxmantle-testsupport GTest::gmock)
  target_precompile_headers(voxmantle-test-pch PRIVATE ${VOXMANTLE_TEST_PCH_HEADERS})

  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL "EXECUTABLE" OR t STREQUAL "voxmantle-test-pch")
      continue()
    endif()
    get_target_property(libs ${t} LINK_LIBRARIES)
    if("voxmantle-testsupport" IN_LIST libs)
      set_property(TARGET ${t} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM voxmantle-test-pch)
      add_dependencies(${t} voxmantle-test-pch)
    endif()
  endforeach()
endfunction()
