# The Windows program, included from native/shell/CMakeLists.txt.
#
#   vantrel_win32_core   the core's files the program uses beyond the two
#                        libraries below (configuration, commands, self-test)
#   vantrel_win32_app    win32/: message loop, single instance, main window,
#                        notification icon and menu, desktop preferences
#   vantrel-tray         the program: the above with the WebView2 view and
#                        the resources (icon, manifest, version, the page's
#                        files)
# The test build (tests/windows) links the same libraries with a scripted
# stand-in view and a recording test observer instead.
include(core/content/shell_core.cmake)
include(core/icons/tray_core.cmake)

set(VANTREL_WEBVIEW2_SDK "" CACHE PATH
  "The WebView2 NuGet package's build/native folder (./dev fetches it)")

# Object libraries: they call each other both ways (the seams), which a
# one-pass linker would not resolve between static libraries.
add_library(vantrel_win32_core OBJECT
  core/app_config.cpp
  core/bridge_dispatch.cpp
  core/posix_stack_thread.cpp
  core/selftest.cpp
  core/tray_controller.cpp
  core/tray_start.cpp
  core/tray_status.cpp
  core/ui_timer.cpp
  core/view_commands.cpp
  core/win32_standard_streams.cpp)
target_include_directories(vantrel_win32_core PUBLIC ${SHELL_CORE} ${SHELL_SEAMS})
target_link_libraries(vantrel_win32_core PUBLIC vantrel_engine vantrel_presence vantrel_shell_core
  vantrel_tray_core PkgConfig::RAPIDJSON)

add_library(vantrel_win32_app OBJECT
  win32/command_worker.cpp
  win32/desktop_preferences.cpp
  win32/icon_pictures.cpp
  win32/win32_main_window.cpp
  win32/notification_icon.cpp
  win32/notify_tooltip.cpp
  win32/popup_menu.cpp
  win32/win32_single_instance.cpp
  win32/tray_application.cpp
  win32/ui_thread_queue.cpp
  win32/win32_app.cpp)
target_include_directories(vantrel_win32_app PUBLIC ${SHELL_CORE} ${SHELL_SEAMS}
  ${CMAKE_CURRENT_SOURCE_DIR}/win32)
target_link_libraries(vantrel_win32_app PUBLIC vantrel_engine vantrel_presence
  vantrel_shell_core vantrel_tray_core
  user32 gdi32 shell32 ole32 advapi32 dwmapi shcore windowscodecs uuid)

# The application icon, drawn at build time from the hicolor PNGs.
set(WIN32_RESOURCES ${CMAKE_CURRENT_BINARY_DIR}/win32-resources)
set(HICOLOR ${PROJECT_SOURCE_DIR}/packaging/icons/hicolor)
set(ICON_PNGS)
foreach(size 16 24 32 48 64 128 256)
  list(APPEND ICON_PNGS ${HICOLOR}/${size}x${size}/dev.vantrel.tray.png)
endforeach()
add_custom_command(
  OUTPUT ${WIN32_RESOURCES}/vantrel-tray.ico
  COMMAND ${CMAKE_COMMAND} -E make_directory ${WIN32_RESOURCES}
  COMMAND python3 ${PROJECT_SOURCE_DIR}/packaging/icons/make-ico
    ${WIN32_RESOURCES}/vantrel-tray.ico ${HICOLOR}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/icons/make-ico ${ICON_PNGS}
  COMMENT "Drawing the Windows application icon"
  VERBATIM)
add_custom_target(vantrel_win32_icon DEPENDS ${WIN32_RESOURCES}/vantrel-tray.ico)
set(WIN32_RC ${CMAKE_CURRENT_SOURCE_DIR}/win32/vantrel-tray.rc)
# windres finds the icon and the manifest through the include path and does
# not see the files a script embeds: both set on the resource scripts in
# each directory that compiles them (source properties are per directory).
set(VANTREL_WIN32_RC_INCLUDES ${WIN32_RESOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/win32
  CACHE INTERNAL "")
set(VANTREL_WIN32_RC_DEPENDS ${WIN32_RESOURCES}/vantrel-tray.ico
  ${CMAKE_CURRENT_SOURCE_DIR}/win32/vantrel-tray.manifest CACHE INTERNAL "")
set(VANTREL_CONTENT_RC_DEPENDS ${VIEW_INPUTS} CACHE INTERNAL "")
set(VANTREL_WIN32_RC ${WIN32_RC} CACHE INTERNAL "")
set(VANTREL_CONTENT_RC ${EMBEDDED_CONTENT_RC} CACHE INTERNAL "")
function(vantrel_win32_resource_properties)
  set_source_files_properties(${VANTREL_WIN32_RC} PROPERTIES
    INCLUDE_DIRECTORIES "${VANTREL_WIN32_RC_INCLUDES}"
    OBJECT_DEPENDS "${VANTREL_WIN32_RC_DEPENDS}")
  set_source_files_properties(${VANTREL_CONTENT_RC} PROPERTIES
    OBJECT_DEPENDS "${VANTREL_CONTENT_RC_DEPENDS}")
endfunction()
vantrel_win32_resource_properties()

# Everything a Windows program of the shell is made of but its view and its
# test observer. Used by the test build too.
set(VANTREL_WIN32_PROGRAM_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp ${WIN32_RC}
  ${EMBEDDED_CONTENT_RC})
set(VANTREL_WIN32_PROGRAM_SOURCES ${VANTREL_WIN32_PROGRAM_SOURCES} PARENT_SCOPE)

if(VANTREL_WEBVIEW2_SDK)
  include(webview2/webview2_sdk.cmake)
  set(VIEW_SOURCES webview2/webview2_host.cpp webview2/webview2_loader.cpp
    webview2/environment_options.cpp webview2/webview2_view.cpp)
else()
  message(WARNING "VANTREL_WEBVIEW2_SDK is not set: vantrel-tray is built without its web view "
    "(it starts, says so and ends)")
  set(VIEW_SOURCES webview2/unavailable_view.cpp)
endif()

add_executable(vantrel-tray ${VANTREL_WIN32_PROGRAM_SOURCES} ${VIEW_SOURCES}
  win32/no_test_observer.cpp)
add_dependencies(vantrel-tray vantrel_win32_icon)
target_include_directories(vantrel-tray PRIVATE ${SHELL_CORE} ${SHELL_SEAMS}
  ${CMAKE_CURRENT_SOURCE_DIR}/win32 ${CMAKE_CURRENT_SOURCE_DIR}/webview2)
target_link_libraries(vantrel-tray PRIVATE vantrel_win32_core vantrel_win32_app)
# A windowed program: no console opens when it starts.
target_link_options(vantrel-tray PRIVATE -mwindows)
set_target_properties(vantrel-tray PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
if(VANTREL_WEBVIEW2_SDK)
  target_link_libraries(vantrel-tray PRIVATE vantrel_webview2_sdk)
  # The loader ships beside the program, the only folder it is loaded from.
  add_custom_command(TARGET vantrel-tray POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${WEBVIEW2_LOADER_DLL} ${CMAKE_BINARY_DIR}/
    VERBATIM)
endif()
