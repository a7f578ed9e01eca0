# find_package(libpi): the targets libpi::libpi (libpi.so) and libpi::libpi_static (libpi.a).
include(CMakeFindDependencyMacro)
find_dependency(Threads)
include(${CMAKE_CURRENT_LIST_DIR}/libpiTargets.cmake)
