# korvane_add_module(NAME SOURCES file... [USES target...])
#
# Makes libNAME.so, which a host can load, from an add-on's sources. They define Core::CreateAddons; USES names the
# layers that they call, such as Korvane::registry. The module exports LoadAddons and nothing else.
function(korvane_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 module "" "" "SOURCES;USES")
  set(exports ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/module_exports.map)

  add_library(${name} MODULE ${module_SOURCES})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden LINK_DEPENDS ${exports})
  target_link_libraries(${name} PRIVATE Korvane::addons ${module_USES})
  target_link_options(${name} PRIVATE LINKER:--undefined=LoadAddons,--version-script=${exports},--gc-sections)
  # A sanitizer's runtime may live in the executable.
  if(NOT KORVANE_SANITIZERS)
    target_link_options(${name} PRIVATE LINKER:--no-undefined)
  endif()
endfunction()
