# Builds example host programs against the engine the way an embedder's own
# project does (the project in this directory) and checks that each prints
# what the same example built inside the engine's tree prints.
#
#   cmake -DUSE=package|pkgconfig|subdirectory -DSOURCE_DIR=... -DBUILD_DIR=...
#         -DWORK_DIR=... -DLIBDIR=lib -DEXAMPLES=embed,hostclass
#         -DREFERENCE_DIR=<bin> -DGENERATOR=... [-DMAKE_PROGRAM=...]
#         [-DCXX_COMPILER=...] [-DBUILD_TYPE=...] [-DCXX_FLAGS=...]
#         [-DLINK_FLAGS=...] [-DSKIP_REASON=...] -P check.cmake
#
# For package and pkgconfig the engine's tree, already built, is installed
# into WORK_DIR/prefix; for subdirectory the project builds the engine from
# SOURCE_DIR itself. WORK_DIR is removed when every check passed.
cmake_minimum_required(VERSION 3.22)

if(SKIP_REASON)
  message("Skipped: ${SKIP_REASON}")
  return()
endif()

function(must_run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(consumer ${WORK_DIR}/build)
string(REPLACE "," ";" EXAMPLES "${EXAMPLES}")

set(options -DTARVEL_USE=${USE} -DTARVEL_EXAMPLES_DIR=${SOURCE_DIR}/examples)
foreach(name IN ITEMS MAKE_PROGRAM CXX_COMPILER BUILD_TYPE)
  if(${name})
    list(APPEND options -DCMAKE_${name}=${${name}})
  endif()
endforeach()

if(USE STREQUAL "package" OR USE STREQUAL "pkgconfig")
  must_run("Installing ${BUILD_DIR}" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
  # Programs for users only: no tests, examples or project tools.
  file(GLOB programs RELATIVE ${prefix}/bin ${prefix}/bin/*)
  list(REMOVE_ITEM programs tarvel-run tarvel-dap tarvel)
  if(programs)
    message(FATAL_ERROR "Installed programs that are not for users: ${programs}")
  endif()
  if(USE STREQUAL "package")
    list(APPEND options -DCMAKE_PREFIX_PATH=${prefix})
  else()
    # Only the installed file, not one the machine may have elsewhere.
    set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/${LIBDIR}/pkgconfig)
    unset(ENV{PKG_CONFIG_PATH})
  endif()
elseif(USE STREQUAL "subdirectory")
  list(APPEND options -DTARVEL_SOURCE_DIR=${SOURCE_DIR})
else()
  message(FATAL_ERROR "USE must be package, pkgconfig or subdirectory, not '${USE}'")
endif()

# Not through must_run: its argument list would split the list of examples.
execute_process(COMMAND ${CMAKE_COMMAND}
  -S ${CMAKE_CURRENT_LIST_DIR} -B ${consumer} -G ${GENERATOR} ${options}
  "-DTARVEL_EXAMPLES=${EXAMPLES}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Configuring the host project failed (${rc}):\n${out}")
endif()

if(USE STREQUAL "package")
  file(STRINGS ${consumer}/CMakeCache.txt found REGEX "^Tarvel_DIR:")
  if(NOT found STREQUAL "Tarvel_DIR:PATH=${prefix}/${LIBDIR}/cmake/Tarvel")
    message(FATAL_ERROR "find_package(Tarvel) did not take the installed package: ${found}")
  endif()
endif()

if(USE STREQUAL "subdirectory")
  # The engine's tests and programs are left out unless the project asks.
  foreach(part tests tools bench workbench)
    if(EXISTS ${consumer}/tarvel/${part})
      message(FATAL_ERROR "add_subdirectory took in the engine's ${part} as well")
    endif()
  endforeach()
endif()

must_run("Building the host project" ${CMAKE_COMMAND} --build ${consumer} --parallel 2)

foreach(example IN LISTS EXAMPLES)
  set(reference ${REFERENCE_DIR}/tarvel-${example}-example)
  execute_process(COMMAND ${reference} WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE expected_rc OUTPUT_VARIABLE expected ERROR_VARIABLE expected_err)
  execute_process(COMMAND ${consumer}/${example} WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT expected_rc EQUAL 0 OR expected STREQUAL "")
    message(FATAL_ERROR "${reference} ended with ${expected_rc}, printing:\n${expected}${expected_err}")
  endif()
  if(NOT rc EQUAL 0 OR NOT out STREQUAL expected)
    message(FATAL_ERROR "${example}, built with ${USE}, ended with ${rc} and printed:\n${out}${err}\n"
      "The example built in the tree printed:\n${expected}")
  endif()
  message(STATUS "${example}: same output as the example built in the tree")
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
