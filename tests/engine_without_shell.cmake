# Fails when the engine library (LIBRARY) defines or needs a symbol of the shell: completion, the
# line editor and its library, the history file or the session. Run as
#   cmake -DNM=nm -DLIBRARY=libdbengine.a -P engine_without_shell.cmake
execute_process(COMMAND ${NM} -C ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed OR symbols STREQUAL "")
  message(FATAL_ERROR "${NM} could not list the symbols of ${LIBRARY}")
endif()
# Every symbol line: an address or blanks, the type letter, the name.
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "completion|Completion|LineEditor|LineSource|HistoryFile|historyPath|shell::|readline| (rl|el)_[a-z]|add_history")
    list(APPEND found "${line}")
  endif()
endforeach()
if(found)
  list(LENGTH found count)
  list(JOIN found "\n  " shown)
  message(FATAL_ERROR "${LIBRARY} holds ${count} symbols of the shell:\n  ${shown}")
endif()
message(STATUS "${LIBRARY}: no symbol of the shell")
