# Sanitizer flags for the whole build, chosen by SOL_SANITIZE.
if(SOL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # Coverage hooks in every library, so that the fuzz targets see the code they drive; none in
  # the code of other libraries (cmake/fuzz-coverage-ignore.txt).
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options(-fsanitize=fuzzer-no-link
      -fsanitize-coverage-ignorelist=${CMAKE_SOURCE_DIR}/cmake/fuzz-coverage-ignore.txt)
  endif()
elseif(SOL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT SOL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "SOL_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Shared libraries are linked with --no-undefined, except in sanitizer builds, whose runtime
# the executable provides.
if(SOL_SANITIZE STREQUAL "")
  set(SOL_NO_UNDEFINED -Wl,--no-undefined)
else()
  set(SOL_NO_UNDEFINED "")
endif()
