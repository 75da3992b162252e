# System packages installed by scripts/setup. Each target is looked up lazily by the
# libraries that need it, so a folder that is not built yet costs nothing here.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

# kx_pkg(<target> <pkg-config module>...) makes an imported target for a pkg-config module.
function(kx_pkg target)
  if(NOT TARGET PkgConfig::${target})
    pkg_check_modules(${target} REQUIRED IMPORTED_TARGET GLOBAL ${ARGN})
  endif()
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/LibOpus.cmake)
