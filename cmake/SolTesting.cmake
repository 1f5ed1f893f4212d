# Test, benchmark and fuzz target helpers.
include(GoogleTest)

# sol_add_gtest(<name> LABELS <labels...> LIBS <libs...> [SOURCES <files...>])
# Without SOURCES, takes every *_test.cpp of the calling folder. Files named *_mt_test.cpp go
# to a second executable <name>_mt that also carries the label "concurrent".
function(sol_add_gtest name)
  cmake_parse_arguments(T "" "" "LABELS;LIBS;SOURCES" ${ARGN})
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  endif()
  set_property(DIRECTORY APPEND PROPERTY LABELS ${T_LABELS})
  set(plain "")
  set(mt "")
  foreach(f ${T_SOURCES})
    if(f MATCHES "_mt_test\\.cpp$")
      list(APPEND mt ${f})
    else()
      list(APPEND plain ${f})
    endif()
  endforeach()
  foreach(kind plain mt)
    if(NOT ${kind})
      continue()
    endif()
    # Discovered tests cannot take a list-valued property, so the subsystem labels go on the
    # folder (ctest gives them to every test in it) and "concurrent" on the second executable.
    if(kind STREQUAL "mt")
      set(exe ${name}_mt)
      set(props LABELS concurrent)
    else()
      set(exe ${name})
      set(props "")
    endif()
    add_executable(${exe} ${${kind}})
    target_link_libraries(${exe} PRIVATE sol_test_main ${T_LIBS})
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ${props} TIMEOUT 300)
  endforeach()
endfunction()

# sol_add_bench(<name> LIBS <libs...> SOURCES <files...>)
function(sol_add_bench name)
  cmake_parse_arguments(B "" "" "LIBS;SOURCES" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${B_LIBS})
endfunction()

# sol_add_fuzzer(<name> LIBS <libs...> SOURCES <files...> [SEEDER <files...>])
# Registers <name> in the list that scripts/test.sh --sanitize runs for a bounded time. A SEEDER
# program, run with a folder argument, writes the seed corpus into it.
function(sol_add_fuzzer name)
  cmake_parse_arguments(F "" "" "LIBS;SOURCES;SEEDER" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/common)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(F_SEEDER)
    add_executable(${name}_seeds ${F_SEEDER})
    target_link_libraries(${name}_seeds PRIVATE ${F_LIBS})
    target_include_directories(${name}_seeds PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/common)
    set_target_properties(${name}_seeds PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  endif()
  set_property(GLOBAL APPEND PROPERTY SOL_FUZZERS ${name})
endfunction()
