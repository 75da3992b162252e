# Run as a script: cmake -DKX_FONTS_DIR=<folder> -P LinkFonts.cmake
cmake_minimum_required(VERSION 3.25)
#
# Each entry: the name the client asks for | the Debian file it stands for | the family
# of a collection to open (written to "<name>.face"; empty: the file's first face).
#   fonts-noto-core:   Noto Sans Regular and Bold, Noto Sans Thai Bold (SIL Open Font Licence 1.1)
#   fonts-noto-cjk:    Noto Sans CJK Bold, its Simplified Chinese face (SIL Open Font Licence 1.1)
#   fonts-dejavu-core: DejaVu Sans Bold (Bitstream Vera licence, public-domain changes)
set(links
  "SourceSansPro-Regular.ttf|/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf|"
  "AvenirNext-DemiBold.ttf|/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf|"
  "NotoSansThai-Black.otf|/usr/share/fonts/truetype/noto/NotoSansThai-Bold.ttf|"
  "Quantify.ttf|/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf|"
  "NotoSansSC-Black.otf|/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc|Noto Sans CJK SC"
)

if(NOT KX_FONTS_DIR)
  message(FATAL_ERROR "LinkFonts.cmake needs -DKX_FONTS_DIR=<folder>")
endif()
file(MAKE_DIRECTORY "${KX_FONTS_DIR}")

foreach(entry IN LISTS links)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 source)
  list(LENGTH parts count)
  set(family "")
  if(count GREATER 2)
    list(GET parts 2 family)
  endif()
  set(link "${KX_FONTS_DIR}/${name}")
  if(NOT EXISTS "${source}")
    message(WARNING "Font ${source} is missing (run scripts/setup): ${name} will show empty labels")
    continue()
  endif()
  set(current "")
  if(IS_SYMLINK "${link}")
    file(READ_SYMLINK "${link}" current)
  endif()
  if(NOT current STREQUAL source)
    file(REMOVE "${link}")
    file(CREATE_LINK "${source}" "${link}" SYMBOLIC)
  endif()
  set(face "${link}.face")
  if(family STREQUAL "")
    file(REMOVE "${face}")
  else()
    set(wanted "${family}\n")
    set(have "")
    if(EXISTS "${face}")
      file(READ "${face}" have)
    endif()
    if(NOT have STREQUAL wanted)
      file(WRITE "${face}" "${wanted}")
    endif()
  endif()
endforeach()
