# cmake -DCOMMANDS=compile_commands.json -DSOURCES=library_sources.txt
#       -DOUTPUT=file -P CompileAloneCommands.cmake
# Writes, for each file of SOURCES, a line "file<TAB>directory<TAB>command" with
# its compile command from COMMANDS. CMake reads the JSON, so the check needs
# nothing beyond the build's own tools.
cmake_minimum_required(VERSION 3.24)
file(READ "${COMMANDS}" json)
file(STRINGS "${SOURCES}" sources)
string(JSON count LENGTH "${json}")
math(EXPR last "${count} - 1")
set(lines "")
set(found "")
foreach(i RANGE ${last})
  string(JSON entry GET "${json}" ${i})
  string(JSON source GET "${entry}" file)
  if(NOT source IN_LIST sources)
    continue()
  endif()
  string(JSON directory GET "${entry}" directory)
  string(JSON command GET "${entry}" command)
  string(APPEND lines "${source}\t${directory}\t${command}\n")
  list(APPEND found "${source}")
endforeach()
foreach(source IN LISTS sources)
  if(NOT source IN_LIST found)
    # A unity build lists only its combined sources.
    message(FATAL_ERROR "${source} has no compile command of its own in ${COMMANDS}: configure with -DOVPILOT_UNITY_BUILD=OFF")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${lines}")
