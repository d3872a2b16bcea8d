# nimbrel_library(<target> LINKS <deps...>)
# A static library made of every source file in the calling folder, so that adding a
# file needs no edit here.
function(nimbrel_library target)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${target} STATIC ${sources})
  target_link_libraries(${target} PUBLIC nimbrel_flags ${ARG_LINKS})
endfunction()

# nimbrel_test(<target> LINKS <deps...>)
# One test program made of every source file in the calling folder and the shared test main.
function(nimbrel_test target)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE nimbrel_test_support ${ARG_LINKS})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
