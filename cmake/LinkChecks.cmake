# voxmantle_check_needed(<target> <library target>...)
# After <target> is linked, its dynamic section must list each library
# target's shared object as NEEDED (checked with readelf); the build fails
# otherwise.  For libraries a target needs at run time without referencing
# their symbols (their static initialisers register what it uses), which
# the linker's --as-needed would drop.
function(voxmantle_check_needed target)
  find_program(VOXMANTLE_READELF NAMES readelf)
  if(NOT VOXMANTLE_READELF)
    message(WARNING "readelf not found: the NEEDED entries of ${target} are not checked")
    return()
  endif()
  set(sonames "")
  foreach(lib IN LISTS ARGN)
    list(APPEND sonames "$<TARGET_SONAME_FILE_NAME:${lib}>")
  endforeach()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DREADELF=${VOXMANTLE_READELF} -DFILE=$<TARGET_FILE:${target}>
            "-DNEEDED=${sonames}" -P ${PROJECT_SOURCE_DIR}/cmake/CheckNeeded.cmake
    VERBATIM)
endfunction()
