# cmake -DREADELF=<readelf> -DFILE=<shared object or program>
#       -DNEEDED=<soname;soname...> -P CheckNeeded.cmake
# Fails when FILE's dynamic section lacks a NEEDED entry for a soname.
execute_process(COMMAND ${READELF} -d ${FILE} RESULT_VARIABLE rc OUTPUT_VARIABLE dynamic ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf -d ${FILE} failed: ${err}")
endif()
foreach(soname IN LISTS NEEDED)
  # NEEDED entries read "Shared library: [soname]" (the SONAME entry reads
  # "Library soname: [...]").
  string(FIND "${dynamic}" "Shared library: [${soname}]" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${FILE} does not list ${soname} as NEEDED (linked with --as-needed?)")
  endif()
endforeach()
