# The public headers and the CMake package. Each target installs itself where it is defined.

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Korvane)

install(DIRECTORY core/include/ enterprise/include/ host/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvane)
install(EXPORT KorvaneTargets NAMESPACE Korvane:: DESTINATION ${package_dir})
install(FILES cmake/KorvaneConfig.cmake cmake/KorvaneModule.cmake cmake/module_exports.map DESTINATION ${package_dir})
