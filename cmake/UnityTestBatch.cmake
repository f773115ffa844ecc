# cmake -DOUT=<file> -DSOURCES=<a.cpp;b.cpp;...> -P UnityTestBatch.cmake
#
# Writes one source that compiles several test files as one unit.  Each
# test file's own includes come first, at file scope; then the file itself
# is included inside a namespace named after it, so the anonymous
# namespaces, "using namespace" lines and helper names of different test
# files never meet (their includes are already done by then, and include
# guards keep them from being read again inside the namespace).  The file
# is rewritten only when its text changes.
set(text "// Generated from the test sources below; do not edit.\n")
foreach(src IN LISTS SOURCES)
  get_filename_component(dir ${src} DIRECTORY)
  get_filename_component(name ${src} NAME_WE)
  string(MAKE_C_IDENTIFIER "${name}" id)
  file(STRINGS ${src} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS includes)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      # A quoted include is found beside the test file first.
      if(EXISTS ${dir}/${CMAKE_MATCH_1})
        set(line "#include \"${dir}/${CMAKE_MATCH_1}\"")
      endif()
    endif()
    string(APPEND text "${line}\n")
  endforeach()
  string(APPEND text "namespace voxmantle_unity_${id} {\n#include \"${src}\"\n} // namespace voxmantle_unity_${id}\n")
endforeach()
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
