# Turns the status PNGs (four levels, four sizes each) into a C++ source file.
#   cmake -DPICTURE_DIR=<dir> -DOUTPUT=<file.cpp> -P embed_pictures.cmake
# <level>.png is the 32 px picture, <level>-<size>.png the smaller ones.
set(levels grey green yellow red)
set(sizes 16 22 24 32)
set(arrays "")
set(cases "")
foreach(level IN LISTS levels)
  string(APPEND cases "    case vantrel::Health::${level}:\n      switch (size) {\n")
  foreach(size IN LISTS sizes)
    if(size EQUAL 32)
      set(file "${PICTURE_DIR}/${level}.png")
    else()
      set(file "${PICTURE_DIR}/${level}-${size}.png")
    endif()
    file(READ "${file}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
    string(APPEND arrays "const std::uint8_t k_${level}_${size}[] = {\n    ${bytes}\n};\n")
    string(APPEND cases "        case ${size}: return k_${level}_${size};\n")
  endforeach()
  string(APPEND cases "      }\n      return {};\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from native/shell/core/icons/*.png at build time; do not edit.
#include \"tray_pictures.h\"

namespace vantrel::shell {
namespace {
${arrays}
}  // namespace

std::span<const std::uint8_t> status_picture_png(vantrel::Health health, int size) {
  switch (health) {
${cases}  }
  return {};
}

}  // namespace vantrel::shell
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
