# Resources compiled into a module, as a resource script and the resource compiler put them into
# a Windows module: at run time the module gives them out through FindResourceA, LoadIconA and
# GetFileVersionInfoA; no file is read.
#
#   zv_add_module_resources(target
#     PNG 200 ${dir}/page.png        # a resource of the named type "PNG", id 200
#     ICON 115 ${dir}/window.ico     # an icon file: its images (RT_ICON) and group (RT_GROUP_ICON)
#     VERSION 1 ${dir}/version.rc)   # the VERSIONINFO statement of a resource script (RT_VERSION)
#
# A numeric type is a predefined one (10 for RT_RCDATA). The resource files may be generated:
# the module is compiled again whenever one of them changes.
add_executable(resource_compiler
  ${CMAKE_CURRENT_LIST_DIR}/resource_compiler/icon_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resource_compiler/resource_compiler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resource_compiler/version_script.cpp)
# A tool of the build, not of the product: kept out of bin/.
set_target_properties(resource_compiler PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/build-tools)

function(zv_add_module_resources target)
  set(list ${ARGN})
  list(LENGTH list count)
  math(EXPR remainder "${count} % 3")
  if(count EQUAL 0 OR NOT remainder EQUAL 0)
    message(FATAL_ERROR "zv_add_module_resources(${target}): give TYPE NAME FILE triples")
  endif()
  set(files)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 2 ${last} 3)
    list(GET list ${i} file)
    list(APPEND files ${file})
  endforeach()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND resource_compiler ${output} ${list}
    DEPENDS resource_compiler ${files}
    COMMENT "Compiling the resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
  target_link_libraries(${target} PRIVATE platform_win32)
endfunction()
