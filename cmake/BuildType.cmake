# One optimised configuration for tests and benchmarks: RelWithDebInfo (-O2 -g). The benchmarks
# measure the code the tests ran, and the debug information keeps the stacks of failing tests and
# sanitizer reports readable. Debug, Release (-O3) and RelWithDebInfo all build warning-free; a
# build tree configured without a type gets this one.
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build configuration" FORCE)
  set_property(CACHE CMAKE_BUILD_TYPE PROPERTY STRINGS Debug Release RelWithDebInfo MinSizeRel)
endif()
