# The client's fonts are linked, not copied, from Debian's font packages (scripts/setup
# installs them) under the file names the client asks for: see cmake/LinkFonts.cmake.
#
# kx_link_fonts(<target> <resources folder>) makes <resources folder>/fonts/ with the
# links, at every build (quick when they are there).
function(kx_link_fonts target resources)
  add_custom_target(${target} ALL
    COMMAND ${CMAKE_COMMAND} -DKX_FONTS_DIR=${resources}/fonts -P ${PROJECT_SOURCE_DIR}/cmake/LinkFonts.cmake
    COMMENT "Linking fonts into ${resources}/fonts"
    VERBATIM)
endfunction()
