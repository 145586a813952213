# find_package(Korvane) gives the layers as Korvane::common, Korvane::file and so on, and korvane_add_module.

include(CMakeFindDependencyMacro)
find_dependency(Threads)
find_dependency(ICU COMPONENTS uc)
find_dependency(OpenSSL 3)
find_dependency(Boost)

include(${CMAKE_CURRENT_LIST_DIR}/KorvaneTargets.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/KorvaneModule.cmake)
