# Checks that a shipped library is hardened as built: in its ELF headers, and in the compile
# commands of its sources for what leaves no reliable trace in the binary.
#   cmake -DREADELF=<readelf> -DLIBRARY=<file> -DSONAME=<name>
#         -DCOMPILE_COMMANDS=<compile_commands.json> -DSOURCES=<file;file>
#         -DFORTIFY=ON|OFF [-DEXPECT_CANARY=ON] [-DEXPECT_FORTIFIED_CALLS=ON] -P CheckHardening.cmake
# readelf reads objects of any architecture, so cross builds are checked on the build host.
cmake_minimum_required(VERSION 3.25)
set(failures "")

function(run_readelf out)
  execute_process(COMMAND "${READELF}" ${ARGN} -W "${LIBRARY}"
                  OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READELF} ${ARGN} failed on ${LIBRARY}: ${errors}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

run_readelf(headers --file-header)
run_readelf(segments --program-headers)
run_readelf(dynamic --dynamic)
run_readelf(symbols --dyn-syms)

if(NOT headers MATCHES "Type: +DYN")
  list(APPEND failures "not a shared object")
endif()

string(REGEX MATCH "\\(SONAME\\)[^\n]*\\[([^]]*)\\]" _ "${dynamic}")
if(NOT CMAKE_MATCH_1 STREQUAL SONAME)
  list(APPEND failures "SONAME is '${CMAKE_MATCH_1}', expected '${SONAME}'")
endif()

# Full RELRO: the relocated data is made read-only, and with BIND_NOW that includes the GOT,
# which is only complete once every symbol is bound at load time.
if(NOT segments MATCHES "GNU_RELRO")
  list(APPEND failures "no PT_GNU_RELRO segment (link with -z relro)")
endif()
if(NOT dynamic MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND NOT dynamic MATCHES "\\(FLAGS_1\\)[^\n]*NOW")
  list(APPEND failures "no BIND_NOW (link with -z now)")
endif()
if(dynamic MATCHES "TEXTREL")
  list(APPEND failures "text relocations: code pages would have to be made writable")
endif()

# A missing PT_GNU_STACK makes the loader give the whole process an executable stack.
string(REGEX MATCH "GNU_STACK[^\n]*" stack "${segments}")
if(stack STREQUAL "")
  list(APPEND failures "no PT_GNU_STACK segment: the stack would be executable")
elseif(NOT stack MATCHES " RW +0x")
  list(APPEND failures "stack segment is not plain read-write: '${stack}'")
endif()

if(EXPECT_CANARY AND NOT symbols MATCHES "UND +__stack_chk_fail")
  list(APPEND failures "no call of __stack_chk_fail: built without a stack protector")
endif()
if(EXPECT_FORTIFIED_CALLS AND NOT symbols MATCHES "UND +__[a-z_]+_chk@")
  list(APPEND failures "no fortified libc call (__*_chk): built without _FORTIFY_SOURCE")
endif()

# What the compiler was told, source by source. The last option of a kind wins.
file(READ "${COMPILE_COMMANDS}" database)
string(JSON count LENGTH "${database}")
foreach(source IN LISTS SOURCES)
  set(command "")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON file GET "${database}" ${i} file)
    if(file STREQUAL source)
      string(JSON command GET "${database}" ${i} command)
      break()
    endif()
  endforeach()
  if(command STREQUAL "")
    list(APPEND failures "${source}: not in ${COMPILE_COMMANDS}")
    continue()
  endif()
  string(REGEX MATCHALL "-f(no-)?stack-protector[a-z-]*" protectors "${command}")
  list(POP_BACK protectors protector)
  if(NOT protector STREQUAL "-fstack-protector-strong" AND NOT protector STREQUAL "-fstack-protector-all")
    list(APPEND failures "${source}: stack protector is '${protector}', expected -fstack-protector-strong")
  endif()
  if(FORTIFY)
    string(REGEX MATCHALL "-[DU]_FORTIFY_SOURCE(=[0-9]+)?" fortifies "${command}")
    list(POP_BACK fortifies fortify)
    if(NOT fortify STREQUAL "-D_FORTIFY_SOURCE=2")
      list(APPEND failures "${source}: last _FORTIFY_SOURCE option is '${fortify}', expected -D_FORTIFY_SOURCE=2")
    endif()
    string(REGEX MATCHALL " -O[0-9a-z]*" optimisations "${command}")
    list(POP_BACK optimisations optimisation)
    if(optimisation STREQUAL "" OR optimisation STREQUAL " -O0")
      list(APPEND failures "${source}: not optimised, so _FORTIFY_SOURCE checks nothing")
    endif()
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${LIBRARY}:\n  ${text}")
endif()
set(summary "full RELRO, BIND_NOW, no executable stack, SONAME ${SONAME}, -fstack-protector-strong")
if(FORTIFY)
  string(APPEND summary ", -D_FORTIFY_SOURCE=2")
endif()
message(STATUS "${LIBRARY}: ${summary}")
