# Warnings are errors everywhere. ZV_SANITIZE picks the sanitizers of a build tree: ON (or
# "address") builds with address and undefined-behaviour checks, "thread" with ThreadSanitizer
# (scripts/test-tsan.sh); the two cannot share a process.
set(ZV_SANITIZE OFF CACHE STRING "Sanitizers: OFF, ON/address (ASan + UBSan) or thread (TSan)")
set_property(CACHE ZV_SANITIZE PROPERTY STRINGS OFF ON address thread)

add_compile_options(-Wall -Wextra -Wpedantic -Werror -Wno-error=deprecated-declarations)

if(ZV_SANITIZE STREQUAL "thread")
  # GCC warns that TSan cannot see fences; code that orders shared words by a fence alone shows
  # up as a race report instead, which is what this build is for.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
elseif(ZV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# Tests and tools find the build's own binaries through these.
set(ZV_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${ZV_BIN_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
