# With globbed sources, a header that newly appears is not in the moc step's dependency file of
# an existing build, so moc would skip it and linking would fail. When the set of sources has
# changed since the last configure, the moc step's stamp is removed so that it runs again.
function(nimbrel_watch_moc_inputs target)
  string(SHA1 digest "${ARGN}")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.sha1)
  set(previous "")
  if(EXISTS ${stamp})
    file(READ ${stamp} previous)
  endif()
  if(NOT previous STREQUAL digest)
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
    file(WRITE ${stamp} ${digest})
  endif()
endfunction()

# Libraries of this project that do not exist yet (a folder still without sources) are left
# out of link lists, so a folder can be built before its neighbours are.
function(nimbrel_existing_links out)
  set(result)
  foreach(link IN LISTS ARGN)
    if(link MATCHES "^nimbrel_" AND NOT TARGET ${link})
      continue()
    endif()
    list(APPEND result ${link})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# nimbrel_library(<target> LINKS <deps...>)
# A static library made of every source file in the calling folder, so that adding a file
# needs no edit here. A folder without sources yet makes no target.
function(nimbrel_library target)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT sources)
    return()
  endif()
  nimbrel_existing_links(links ${ARG_LINKS})
  add_library(${target} STATIC ${sources})
  target_link_libraries(${target} PUBLIC nimbrel_flags ${links})
  nimbrel_watch_moc_inputs(${target} ${sources})
  nimbrel_precompile(${target} Core)
endfunction()

# nimbrel_test(<target> LINKS <deps...>)
# One test program made of every source file in the calling folder and the shared test main.
function(nimbrel_test target)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT sources)
    return()
  endif()
  nimbrel_existing_links(links ${ARG_LINKS})
  add_executable(${target} ${sources})
  nimbrel_watch_moc_inputs(${target} ${sources})
  target_link_libraries(${target} PRIVATE nimbrel_test_support ${links})
  nimbrel_precompile(${target} Test)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# nimbrel_precompile(<target> <Core|Widget|Test|WidgetTest>)
# Compiles the common headers of a kind of target once for it (cmake/precompiled/<kind>Headers.h).
function(nimbrel_precompile target kind)
  if(NIMBREL_PRECOMPILED_HEADERS AND TARGET ${target})
    target_precompile_headers(${target} PRIVATE
                              ${PROJECT_SOURCE_DIR}/cmake/precompiled/${kind}Headers.h)
  endif()
endfunction()
