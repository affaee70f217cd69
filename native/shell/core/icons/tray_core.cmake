# The tray's GTK-free pieces (tooltip words, menu items, status pictures,
# applying a result to the icon and the one-at-a-time Refresh thread), shared by the program and the tray's unit
# tests. Included from native/shell/CMakeLists.txt.

set(TRAY_PICTURES "")
foreach(level grey green yellow red)
  list(APPEND TRAY_PICTURES ${CMAKE_CURRENT_LIST_DIR}/${level}.png)
  foreach(size 16 22 24)
    list(APPEND TRAY_PICTURES ${CMAKE_CURRENT_LIST_DIR}/${level}-${size}.png)
  endforeach()
endforeach()
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/tray_picture_bytes.cpp
  COMMAND ${CMAKE_COMMAND} -DPICTURE_DIR=${CMAKE_CURRENT_LIST_DIR}
    -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/tray_picture_bytes.cpp
    -P ${CMAKE_CURRENT_LIST_DIR}/embed_pictures.cmake
  DEPENDS ${TRAY_PICTURES} ${CMAKE_CURRENT_LIST_DIR}/embed_pictures.cmake
  COMMENT "Embedding the tray's status pictures")

add_library(vantrel_tray_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../tray_tooltip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tray_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tray_pictures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tray_update.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../refresh_thread.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/tray_picture_bytes.cpp)
target_include_directories(vantrel_tray_core PUBLIC ${CMAKE_CURRENT_LIST_DIR}/.. ${CMAKE_CURRENT_LIST_DIR}/../../seams)
target_link_libraries(vantrel_tray_core PUBLIC vantrel_engine)
# The PNG decoder: the Windows Imaging Component on Windows (no libspng
# build exists for mingw-w64), libspng elsewhere.
if(WIN32)
  target_sources(vantrel_tray_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../win32_png_decoder.cpp)
  target_link_libraries(vantrel_tray_core PRIVATE windowscodecs ole32 uuid)
else()
  pkg_check_modules(TRAY_SPNG REQUIRED IMPORTED_TARGET spng)
  target_sources(vantrel_tray_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../spng_png_decoder.cpp)
  target_link_libraries(vantrel_tray_core PRIVATE PkgConfig::TRAY_SPNG)
endif()
