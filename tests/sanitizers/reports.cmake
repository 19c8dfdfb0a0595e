# The two CTest steps around every test of a sanitizer build (fixture "sanitizer_reports"):
#   cmake -DDIR=<folder> -DMODE=clean -P reports.cmake   empties the reports folder first
#   cmake -DDIR=<folder> -DMODE=check -P reports.cmake   fails, printing them, if any report is left
# Each process of the run writes its reports to <folder>/<kind>.<pid> (sanitizer_defaults.cpp).
if(MODE STREQUAL "clean")
  file(REMOVE_RECURSE "${DIR}")
  file(MAKE_DIRECTORY "${DIR}")
  return()
endif()

file(GLOB reports "${DIR}/*")
if(NOT reports)
  message(STATUS "no sanitizer report in ${DIR}")
  return()
endif()
list(LENGTH reports count)
foreach(report ${reports})
  file(READ "${report}" text)
  message("---- ${report}\n${text}")
endforeach()
message(FATAL_ERROR "${count} sanitizer report(s) in ${DIR}: a test or a process it started "
                    "failed a sanitizer check (the failing test ended with the sanitizer's exit code)")
