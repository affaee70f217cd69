# Turns the four status PNGs into a C++ source file.
#   cmake -DPICTURE_DIR=<dir> -DOUTPUT=<file.cpp> -P embed_pictures.cmake
set(levels grey green yellow red)
set(arrays "")
foreach(level IN LISTS levels)
  file(READ "${PICTURE_DIR}/${level}.png" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "const std::uint8_t k_${level}[] = {\n    ${bytes}\n};\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from native/shell/icons/*.png at build time; do not edit.
#include \"tray_pictures.h\"

namespace vantrel::shell {
namespace {
${arrays}
}  // namespace

std::span<const std::uint8_t> status_picture_png(vantrel::Health health) {
  switch (health) {
    case vantrel::Health::grey: return k_grey;
    case vantrel::Health::green: return k_green;
    case vantrel::Health::yellow: return k_yellow;
    case vantrel::Health::red: break;
  }
  return k_red;
}

}  // namespace vantrel::shell
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
