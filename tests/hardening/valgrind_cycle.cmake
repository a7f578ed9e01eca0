# Plays one full cycle of bmicheck headless under memcheck, in the build folder where the two
# pictures lie, and fails on any memory error, any leak (of any kind), an exit other than 0, a
# cycle that did not reach the entry screen, the box and the title again, or a DOS file left
# open.
#   cmake -DVALGRIND=... -DBMICHECK=... -DKEYS=... -DTRACE=... -P valgrind_cycle.cmake
set(MEMCHECK_ERROR 99)
file(REMOVE ${TRACE})
execute_process(
  COMMAND ${VALGRIND} --tool=memcheck --error-exitcode=${MEMCHECK_ERROR} --leak-check=full
          --show-leak-kinds=all --errors-for-leak-kinds=all
          ${BMICHECK} --headless --keys ${KEYS} --trace ${TRACE}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(status EQUAL MEMCHECK_ERROR)
  message(FATAL_ERROR "memcheck found errors or leaks:\n${err}")
elseif(NOT status EQUAL 0)
  message(FATAL_ERROR "bmicheck under memcheck ended with ${status}:\n${err}")
endif()
string(REGEX MATCH "ERROR SUMMARY: ([0-9]+) errors" summary "${err}")
if(NOT summary OR NOT CMAKE_MATCH_1 EQUAL 0)
  message(FATAL_ERROR "no clean memcheck summary:\n${err}")
endif()

if(NOT EXISTS ${TRACE})
  message(FATAL_ERROR "bmicheck wrote no trace to ${TRACE}")
endif()
file(READ ${TRACE} trace)

# The cycle: the entry picture loaded, then the box drawn in colour 11, then the title loaded
# again; the program ends through DOS with 0.
string(FIND "${trace}" "int 21 3d VOSK.002 -> " entry_load)
string(REGEX MATCH "int 21 3d VOSK.002 -> [0-9]" entry_opened "${trace}")
if(entry_load EQUAL -1 OR NOT entry_opened)
  message(FATAL_ERROR "the entry picture was never opened: the cycle did not reach the entry screen")
endif()
string(REGEX MATCH "\nint a7 [0-9-]+ [0-9-]+ [0-9-]+ [0-9-]+ 11\n" box "${trace}")
if(NOT box)
  message(FATAL_ERROR "no line of the category box in colour 11")
endif()
string(FIND "${trace}" "${box}" box_at)
string(SUBSTRING "${trace}" ${box_at} -1 after_box)
if(box_at LESS entry_load OR NOT after_box MATCHES "int 21 3d VOSK.001 -> [0-9]")
  message(FATAL_ERROR "the title was not loaded again after the box")
endif()
if(NOT trace MATCHES "int 21 4c 00\n?$")
  message(FATAL_ERROR "the run did not end through DOS with exit code 0")
endif()

# Every file opened was closed again.
string(REGEX MATCHALL "int 21 3d [^\n]* -> [0-9]+\n" opens "${trace}")
string(REGEX MATCHALL "int 21 3e [0-9]+\n" closes "${trace}")
list(LENGTH opens open_count)
list(LENGTH closes close_count)
if(NOT open_count EQUAL close_count)
  message(FATAL_ERROR "${open_count} files opened, ${close_count} closed")
endif()
message(STATUS "memcheck clean; ${open_count} loads opened and closed their files")
