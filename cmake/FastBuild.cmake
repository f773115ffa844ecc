# Build-time savings (VOXMANTLE_FAST_BUILD, on by default).  None of them
# changes what is compiled or checked:
#  - sanitizer and fuzz builds carry line tables only (-g1): every
#    sanitizer report still shows function, file and line, and the objects
#    are far smaller to write and to link;
#  - programs and libraries are linked with lld (the lld package; gold, then
#    the default linker, when it is missing): about half the CPU time of
#    the default linker;
#  - the programs of the AddressSanitizer build are not position-independent
#    (the loader has far fewer pointers to patch at each start; see below);
#  - the test programs share one precompiled header (GoogleTest/GoogleMock,
#    the standard library, log4cplus and the project's base headers),
#    attached to every test program at the end of the configuration by
#    voxmantle_fast_build_finish(), so test folders need nothing of their
#    own; the fuzz targets' corpus-replay programs share another (the
#    standard library, log4cplus and the assertion header: reading headers
#    was most of their compile time);
#  - every library of the project with ten C++ sources or more gets a
#    precompiled header of the standard and base headers its sources read
#    (about half of such a unit's time went into parsing headers), also
#    attached by voxmantle_fast_build_finish();
#  - the C++ sources of a library are compiled in batches of
#    VOXMANTLE_LIB_UNITY_BATCH_SIZE files per unit (the headers are read
#    once per batch instead of once per file).  Each file keeps its own
#    per-file logger: the unit renames fileScopeLogger around each file it
#    includes.  A source that cannot share a unit (a file-local name another
#    file of the same library also uses at file scope, say) is named in
#    VOXMANTLE_LIB_UNITY_SKIP or gets the source property
#    SKIP_UNITY_BUILD_INCLUSION; a file with compile options of its own is
#    compiled alone;
#  - the test files of one folder (one voxmantle_add_tests call) are built
#    into one program, <library>-tests, compiled in batches of
#    VOXMANTLE_UNITY_BATCH_SIZE files per unit (cmake/UnityTestBatch.cmake
#    keeps the files of a batch apart, each in a namespace of its own): one
#    link instead of one per file, and the code GoogleTest and the headers
#    instantiate is compiled once per batch.  CTest still has one test per
#    file under the old name: it runs <library>-tests
#    --voxmantle_test_file=<file name>, which runs only the tests written in
#    that file (infra/tests/support/TestMain.cpp).  The one-file program
#    <library>-<file> is still defined (outside "all"): building it also
#    builds <library>-tests, so "cmake --build --target <library>-<file>"
#    followed by "ctest -R <library>-<file>" works as before, and folder
#    CMake code may keep setting compile definitions, include folders,
#    libraries and dependencies on it: they are carried over to
#    <library>-tests.  A test file that cannot share a unit (one that
#    defines something outside its own namespace, say) is named in
#    VOXMANTLE_UNITY_SKIP below or gets the source property
#    SKIP_UNITY_BUILD_INCLUSION; a file with compile options of its own is
#    compiled alone.  New folders need nothing special: whatever calls
#    voxmantle_add_tests and whatever library is defined is picked up.

option(VOXMANTLE_LIB_PCH "Precompiled headers for the libraries" ON)
option(VOXMANTLE_LIB_UNITY "Compile the sources of a library in batches" ON)
set(VOXMANTLE_LIB_UNITY_BATCH_SIZE 8 CACHE STRING "Library sources compiled together in one unit (1: each alone)")
option(VOXMANTLE_COMBINE_TESTS "Build the test files of a folder into one program, in batches" ON)
set(VOXMANTLE_UNITY_BATCH_SIZE 8 CACHE STRING "Test files compiled together in one unit (1: each alone)")
# Test files (paths below the source folder) compiled alone.
#  - infra/tests/os_test.cpp checks the name of a class of the global
#    namespace, which a batch would wrap in a namespace of its own.
set(VOXMANTLE_UNITY_SKIP infra/tests/os_test.cpp)

if(VOXMANTLE_SANITIZE OR VOXMANTLE_TSAN OR VOXMANTLE_FUZZ)
  # Comes after the configuration's own -g, so it wins.
  add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
endif()

if(VOXMANTLE_SANITIZE AND NOT VOXMANTLE_TSAN AND NOT VOXMANTLE_FUZZ)
  # The AddressSanitizer + UBSan programs are linked as fixed-address
  # executables: the sanitizers' descriptors of every global and every
  # checked operation hold pointers, about 850,000 in a test program, and a
  # position-independent one has the dynamic loader patch each of them at
  # every start (a third of the start-up of a test process, and hundreds
  # of processes run).  The objects are the same (the compile flags do not
  # change), the libraries stay position-independent, and nothing the tests
  # check depends on where a program is loaded.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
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

# Library sources (paths below the source folder) compiled alone: each
# has a file-local name (a constant, a helper, a registration object)
# that another source of its library also defines, or reads headers that
# do not mix with another source's.
set(VOXMANTLE_LIB_UNITY_SKIP
  infra/Logger.cpp infra/LoggingIdLogger.cpp infra/ParameterTrie.cpp
  ml-sequence-detector/src/HMMBasedSequenceDetector.cpp
  ml/MLVadAudioFileDataGenerator.cpp ml/MLVectorFileDataGenWithFeatureComputer.cpp
  netif/src/KorvaniBoardChannelImpl.cpp
  nnet/NNetConjugateGradientTrainer.cpp nnet/NNetRpropTrainer.cpp
  platform/mathxpr/XprToneDetectors.cpp
  platform/pstn/PSTNBoardChannel.cpp
  stack/src/main.cpp stack/src/priinit.cpp
  test/TestSimulator.cpp
  zzip/ZIPFileSystem.cpp)
# Names each source defines for itself at file scope, the same in many
# sources of a library: its logger, helpers reading that logger, the object
# that registers its classes.  A unit renames them around each source.
set(VOXMANTLE_LIB_UNITY_FILE_NAMES
  fileScopeLogger __force_init_logger__fileScopeLogger knownLevel ownLogger
  RegisterBases s_registerBases)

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

# The headers the fuzz targets' replay programs share: the standard ones
# most of them read and the project's logging and assertion headers.
set(VOXMANTLE_FUZZ_PCH_HEADERS
  <algorithm> <cmath> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <fstream>
  <memory> <set> <sstream> <string> <vector>
  <log4cplus/logger.h> <telvaro/Assertion.h>)

# The headers most library sources read (the project's logging and
# assertion headers pull in log4cplus, ACE's basics and much of the
# standard library).  Libraries that do not use the project's base library
# get the standard part only.
set(VOXMANTLE_LIB_PCH_STD_HEADERS
  <algorithm> <atomic> <cstdint> <cstdio> <cstdlib> <cstring> <functional> <map> <memory> <mutex>
  <sstream> <string> <vector>)
set(VOXMANTLE_LIB_PCH_BASE_HEADERS <log4cplus/logger.h> <telvaro/Logger.h> <telvaro/Assertion.h>)
# A library needs this many C++ sources for its precompiled header to pay:
# on the base library it took about a fifth off each unit (17% of the CPU
# time of three sampled units), and building the header costs several units.
set(VOXMANTLE_LIB_PCH_MIN_SOURCES 10)

# Whether <target> is voxmantle-infra or links it, directly or through
# other libraries of the project.
function(voxmantle_uses_infra target out)
  set(todo ${target})
  set(seen "")
  set(found FALSE)
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    if(t STREQUAL "voxmantle-infra")
      set(found TRUE)
      break()
    endif()
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(libs ${t} LINK_LIBRARIES)
    get_target_property(ilibs ${t} INTERFACE_LINK_LIBRARIES)
    foreach(l IN LISTS libs ilibs)
      if(l AND TARGET ${l})
        list(APPEND todo ${l})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# A precompiled header for every library of the project with enough C++
# sources; sources with compile options of their own are compiled without it.
function(voxmantle_fast_build_library_pch targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(have ${t} PRECOMPILE_HEADERS)
    get_target_property(reuse ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    if(have OR reuse)
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    get_target_property(dir ${t} SOURCE_DIR)
    set(cxx "")
    foreach(src IN LISTS sources)
      if(src MATCHES "\\.(cpp|cc|cxx)$")
        list(APPEND cxx ${src})
      endif()
    endforeach()
    list(LENGTH cxx count)
    if(count LESS VOXMANTLE_LIB_PCH_MIN_SOURCES)
      continue()
    endif()
    set(headers ${VOXMANTLE_LIB_PCH_STD_HEADERS})
    voxmantle_uses_infra(${t} infra)
    if(infra)
      list(APPEND headers ${VOXMANTLE_LIB_PCH_BASE_HEADERS})
    endif()
    list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
    list(TRANSFORM headers APPEND ">")
    target_precompile_headers(${t} PRIVATE ${headers})
    foreach(src IN LISTS cxx)
      if(NOT IS_ABSOLUTE ${src})
        set(src ${dir}/${src})
      endif()
      foreach(prop COMPILE_OPTIONS COMPILE_FLAGS)
        get_property(value SOURCE ${src} DIRECTORY ${dir} PROPERTY ${prop})
        if(value)
          set_property(SOURCE ${src} DIRECTORY ${dir} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

# Every shared library of the project with at least two C++ sources eligible to
# share a unit is compiled in batches.  The units are written at configure
# time (they hold only includes; the compiler's dependency files track the
# sources they read) and rewritten only when their text changes.
function(voxmantle_fast_build_library_unity targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    # Not static libraries: a program takes only the objects of an archive
    # it needs, and a unit would bring the needs of all its sources.
    if(NOT type MATCHES "^(SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(bindir ${t} BINARY_DIR)
    set(batch "")
    set(rest "")
    foreach(src IN LISTS sources)
      set(path ${src})
      if(NOT IS_ABSOLUTE ${path})
        set(path ${dir}/${src})
      endif()
      set(eligible FALSE)
      if(src MATCHES "\\.(cpp|cc|cxx)$" AND NOT src MATCHES "^\\$<" AND EXISTS ${path})
        set(eligible TRUE)
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${path})
        # Boost's class export instantiates the serialization of a class
        # for every archive type declared before it in the unit: a source
        # that includes a concrete archive would make the others' exports
        # need code that is instantiated for the polymorphic archives only.
        file(STRINGS ${path} archives REGEX
             "^#include [<\"](boost/archive/(polymorphic_)?(xml|text|binary)_|([A-Za-z_]+/)*MLArchive\\.h)")
        if(rel IN_LIST VOXMANTLE_LIB_UNITY_SKIP OR archives)
          set(eligible FALSE)
        endif()
        foreach(prop SKIP_UNITY_BUILD_INCLUSION GENERATED COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
          get_property(value SOURCE ${path} DIRECTORY ${dir} PROPERTY ${prop})
          if(value)
            set(eligible FALSE)
          endif()
        endforeach()
      endif()
      if(eligible)
        list(APPEND batch ${path})
      else()
        list(APPEND rest ${src})
      endif()
    endforeach()
    list(LENGTH batch count)
    if(count LESS 2)
      continue()
    endif()
    set(units "")
    set(first 0)
    set(n 0)
    while(first LESS count)
      math(EXPR left "${count} - ${first}")
      set(size ${VOXMANTLE_LIB_UNITY_BATCH_SIZE})
      if(left LESS size)
        set(size ${left})
      endif()
      list(SUBLIST batch ${first} ${size} members)
      set(text "// Generated from the library sources below; do not edit.\n")
      foreach(m IN LISTS members)
        get_filename_component(name ${m} NAME_WE)
        string(MAKE_C_IDENTIFIER "${name}" id)
        foreach(local IN LISTS VOXMANTLE_LIB_UNITY_FILE_NAMES)
          string(APPEND text "#define ${local} voxmantle_unity_${id}_${local}\n")
        endforeach()
        string(APPEND text "#include \"${m}\"\n")
        foreach(local IN LISTS VOXMANTLE_LIB_UNITY_FILE_NAMES)
          string(APPEND text "#undef ${local}\n")
        endforeach()
      endforeach()
      set(unit ${bindir}/${t}-unity/unit_${n}.cpp)
      file(CONFIGURE OUTPUT ${unit} CONTENT "${text}" @ONLY)
      list(APPEND units ${unit})
      math(EXPR first "${first} + ${size}")
      math(EXPR n "${n} + 1")
    endwhile()
    set_property(TARGET ${t} PROPERTY SOURCES ${rest} ${units})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # Told only because a unit includes the source: a class of the file
      # with a member of a type from the file's anonymous namespace.
      target_compile_options(${t} PRIVATE -Wno-subobject-linkage)
    endif()
  endforeach()
endfunction()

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
  # The precompiled header is chosen by the number of sources a library
  # has, before they are put into batches.
  if(VOXMANTLE_LIB_PCH)
    voxmantle_fast_build_library_pch("${targets}")
  endif()
  if(VOXMANTLE_LIB_UNITY AND VOXMANTLE_LIB_UNITY_BATCH_SIZE GREATER 1)
    voxmantle_fast_build_library_unity("${targets}")
  endif()

  if(NOT VOXMANTLE_TESTS OR NOT TARGET voxmantle-testsupport)
    return()
  endif()

  # The fuzz targets' replay programs (the plain build's corpus replays)
  # that use the base library share a precompiled header of their own,
  # built by a program that only links it (it runs nothing).
  set(fuzz_programs "")
  foreach(t IN LISTS targets)
    get_target_property(asked ${t} VOXMANTLE_FUZZ_PCH)
    if(asked)
      # The header needs the base library's include folders and compile
      # definitions: the few targets of the ISDN kit alone go without.
      voxmantle_uses_infra(${t} infra)
      if(infra)
        list(APPEND fuzz_programs ${t})
      endif()
    endif()
  endforeach()
  if(fuzz_programs)
    set(pch_source ${PROJECT_BINARY_DIR}/voxmantle-fuzz-pch.cpp)
    file(CONFIGURE OUTPUT ${pch_source}
      CONTENT "// Builds the fuzz replay programs' precompiled header.\nint main() { return 0; }\n")
    add_executable(voxmantle-fuzz-pch ${pch_source})
    set_target_properties(voxmantle-fuzz-pch PROPERTIES EXCLUDE_FROM_ALL TRUE)
    target_link_libraries(voxmantle-fuzz-pch PRIVATE voxmantle-infra)
    target_precompile_headers(voxmantle-fuzz-pch PRIVATE ${VOXMANTLE_FUZZ_PCH_HEADERS})
    foreach(t IN LISTS fuzz_programs)
      set_property(TARGET ${t} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM voxmantle-fuzz-pch)
      add_dependencies(${t} voxmantle-fuzz-pch)
    endforeach()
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

# Called by voxmantle_add_tests: <program> will hold the test files
# <sources> of the current folder; the one-file programs <parts> are
# carried over into it once the folder's CMakeLists.txt is done.
function(voxmantle_fast_build_test_program program parts sources)
  add_executable(${program})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Both are told of a test file only because a unit includes it: a type
    # of the file's own namespace used in a test class (no other unit can
    # see it), and GoogleTest's assertions under an "if" (its macros guard
    # against the dangling else; the warning comes only for included files).
    target_compile_options(${program} PRIVATE -Wno-subobject-linkage -Wno-dangling-else)
  endif()
  foreach(part IN LISTS parts)
    set_property(TARGET ${part} PROPERTY EXCLUDE_FROM_ALL TRUE)
    add_dependencies(${part} ${program})
  endforeach()
  set_property(TARGET ${program} PROPERTY VOXMANTLE_TEST_PARTS ${parts})
  set_property(TARGET ${program} PROPERTY VOXMANTLE_TEST_SOURCES ${sources})
  # The arguments of a deferred call are read when it runs: name the program now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL voxmantle_fast_build_fill_test_program [[${program}]])")
endfunction()

function(voxmantle_fast_build_fill_test_program program)
  get_target_property(parts ${program} VOXMANTLE_TEST_PARTS)
  get_target_property(sources ${program} VOXMANTLE_TEST_SOURCES)
  foreach(part IN LISTS parts)
    foreach(prop COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES LINK_LIBRARIES LINK_OPTIONS)
      get_target_property(values ${part} ${prop})
      if(values)
        set_property(TARGET ${program} APPEND PROPERTY ${prop} ${values})
      endif()
    endforeach()
    get_target_property(deps ${part} MANUALLY_ADDED_DEPENDENCIES)
    list(REMOVE_ITEM deps ${program})
    if(deps)
      add_dependencies(${program} ${deps})
    endif()
  endforeach()
  foreach(prop COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES LINK_LIBRARIES LINK_OPTIONS)
    get_target_property(values ${program} ${prop})
    if(values)
      list(REMOVE_DUPLICATES values)
      set_property(TARGET ${program} PROPERTY ${prop} ${values})
    endif()
  endforeach()

  set(batch "")
  set(alone "")
  foreach(src IN LISTS sources)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
    set(own "")
    foreach(prop COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value ${src} ${prop})
      if(value)
        set(own TRUE)
      endif()
    endforeach()
    # A file that opens a named namespace, declares an outside variable
    # ("extern char** environ;") or defines a member of a class declared
    # elsewhere needs file scope: it is compiled alone.
    file(STRINGS ${src} outside REGEX
         "^extern [^\"]|^namespace [A-Za-z_][A-Za-z_0-9]* *{|^[A-Za-z_][^(;=]* [*&]?[A-Za-z_][A-Za-z_0-9]*::[A-Za-z_~][A-Za-z_0-9:~]*\\(")
    if(skip OR own OR outside OR rel IN_LIST VOXMANTLE_UNITY_SKIP OR VOXMANTLE_UNITY_BATCH_SIZE LESS 2)
      list(APPEND alone ${src})
    else()
      list(APPEND batch ${src})
    endif()
  endforeach()

  set(script ${PROJECT_SOURCE_DIR}/cmake/UnityTestBatch.cmake)
  set(units "")
  list(LENGTH batch count)
  set(first 0)
  set(n 0)
  while(first LESS count)
    math(EXPR left "${count} - ${first}")
    set(size ${VOXMANTLE_UNITY_BATCH_SIZE})
    if(left LESS size)
      set(size ${left})
    endif()
    list(SUBLIST batch ${first} ${size} members)
    set(unit ${CMAKE_CURRENT_BINARY_DIR}/${program}-unity/unit_${n}.cpp)
    string(REPLACE ";" "\\;" members_arg "${members}")
    add_custom_command(OUTPUT ${unit}
      COMMAND ${CMAKE_COMMAND} -DOUT=${unit} -DSOURCES=${members_arg} -P ${script}
      DEPENDS ${members} ${script}
      COMMENT "Unity test unit ${program} ${n}" VERBATIM)
    list(APPEND units ${unit})
    math(EXPR first "${first} + ${size}")
    math(EXPR n "${n} + 1")
  endwhile()
  target_sources(${program} PRIVATE ${units} ${alone})
endfunction()
