# Makes a library known as Korvane::NAME, in this tree and in the installed package.
function(korvane_export name)
  add_library(Korvane::${name} ALIAS ${name})
  install(TARGETS ${name} EXPORT KorvaneTargets)
endfunction()

# korvane_add_layer(NAME SOURCES file... USES target...)
#
# One layer of the runtime. It links only what it stands on, so a call upward does not build.
function(korvane_add_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "SOURCES;USES")
  add_library(${name} STATIC ${layer_SOURCES})
  set_target_properties(${name} PROPERTIES OUTPUT_NAME korvane_${name})
  target_link_libraries(${name} PUBLIC headers ${layer_USES})
  korvane_export(${name})
endfunction()

add_library(headers INTERFACE)
target_compile_features(headers INTERFACE cxx_std_20)
target_include_directories(headers INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/core/include>
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/enterprise/include>
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/host/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/korvane>)
korvane_export(headers)
