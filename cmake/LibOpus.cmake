# libopus as scripts/setup.d/libopus builds it: Debian's source with the custom-mode band
# check relaxed, static, under third_party-build/. The system's libopus aborts when
# decoding the 48 kHz custom modes the audio stream uses, so it is never linked instead.
set(KX_LIBOPUS_PREFIX "${PROJECT_SOURCE_DIR}/third_party-build/libopus/install"
    CACHE PATH "Where scripts/setup.d/libopus installs libopus")

# kx_libopus() makes the imported target KX::opus (on first use).
function(kx_libopus)
  if(TARGET KX::opus)
    return()
  endif()
  find_library(KX_LIBOPUS_LIBRARY NAMES libopus.a PATHS "${KX_LIBOPUS_PREFIX}/lib" NO_DEFAULT_PATH)
  find_path(KX_LIBOPUS_INCLUDE_DIR NAMES opus/opus_custom.h PATHS "${KX_LIBOPUS_PREFIX}/include" NO_DEFAULT_PATH)
  if(NOT KX_LIBOPUS_LIBRARY OR NOT KX_LIBOPUS_INCLUDE_DIR)
    message(FATAL_ERROR "libopus is not built under ${KX_LIBOPUS_PREFIX}: run scripts/setup")
  endif()
  add_library(KX::opus STATIC IMPORTED GLOBAL)
  set_target_properties(KX::opus PROPERTIES
    IMPORTED_LOCATION "${KX_LIBOPUS_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${KX_LIBOPUS_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES m)
endfunction()
