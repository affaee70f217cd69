# GUI-free parts of the application shell, tested on their own: the embedded
# view content and its responses, the page's addresses, the rule for opening
# external links, and the bridge's requests, messages and script.

# The six files of the page. One that is not in the tree yet is replaced by
# an empty file in the build directory, loudly, so the shell still builds.
set(VIEW_SOURCE_DIR ${PROJECT_SOURCE_DIR}/src)
set(VIEW_FILES
  index.html main.js styles.css
  fonts/Geist-variable.woff2 fonts/GeistMono-variable.woff2 fonts/OFL.txt)
set(VIEW_INPUTS)
foreach(file ${VIEW_FILES})
  set(input ${VIEW_SOURCE_DIR}/${file})
  if(NOT EXISTS ${input})
    set(input ${CMAKE_CURRENT_BINARY_DIR}/view-placeholders/${file})
    message(WARNING "src/${file} is missing: embedding an empty placeholder")
    if(NOT EXISTS ${input})
      file(WRITE ${input} "")
    endif()
  endif()
  list(APPEND VIEW_INPUTS ${input})
endforeach()
# Re-run the check above when a file appears in src/ or src/fonts/.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${VIEW_SOURCE_DIR} ${VIEW_SOURCE_DIR}/fonts)

if(WIN32)
  # Windows: the files go into the program as RCDATA resources, stored as
  # they are (no Brotli build exists for mingw-w64). The resource script and
  # the table of request paths and resource ids are written here; the
  # program's target adds EMBEDDED_CONTENT_RC to its sources.
  set(EMBEDDED_CONTENT_RC ${CMAKE_CURRENT_BINARY_DIR}/embedded_content.rc)
  set(rc_lines "// Generated at configure time; do not edit.\n")
  set(id_lines "")
  set(resource 1000)
  foreach(file input IN ZIP_LISTS VIEW_FILES VIEW_INPUTS)
    math(EXPR resource "${resource} + 1")
    string(APPEND rc_lines "${resource} RCDATA \"${input}\"\n")
    string(APPEND id_lines "    {\"/${file}\", ${resource}},\n")
  endforeach()
  file(WRITE ${EMBEDDED_CONTENT_RC}.new "${rc_lines}")
  file(COPY_FILE ${EMBEDDED_CONTENT_RC}.new ${EMBEDDED_CONTENT_RC} ONLY_IF_DIFFERENT)
  set(ids ${CMAKE_CURRENT_BINARY_DIR}/embedded-content-ids/embedded_content_ids.h)
  file(WRITE ${ids}.new "// Generated at configure time; do not edit.
#pragma once
#include <string_view>

namespace vantrel::shell {

struct EmbeddedContentId {
  std::string_view path;
  int resource;
};

inline constexpr EmbeddedContentId kEmbeddedContentIds[] = {
${id_lines}};

}  // namespace vantrel::shell
")
  file(COPY_FILE ${ids}.new ${ids} ONLY_IF_DIFFERENT)

  add_library(vantrel_shell_core STATIC
    ${CMAKE_CURRENT_LIST_DIR}/../content_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../stored_content.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../win32_embedded_content.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../content_response.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../link_permit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../page_address.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../bridge_request.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../bridge_message.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../bridge_script.cpp)
  target_include_directories(vantrel_shell_core PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..
    PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/embedded-content-ids)
  target_link_libraries(vantrel_shell_core PRIVATE PkgConfig::RAPIDJSON vantrel_engine)
  return()
endif()

pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

# Build-time tool: Brotli-compresses the view's files into a C++ table.
add_executable(vantrel-embed-content ${CMAKE_CURRENT_LIST_DIR}/embed_content.cpp)
target_link_libraries(vantrel-embed-content PRIVATE PkgConfig::BROTLI)

set(VIEW_EMBED_ARGS)
foreach(file input IN ZIP_LISTS VIEW_FILES VIEW_INPUTS)
  list(APPEND VIEW_EMBED_ARGS "/${file}=${input}")
endforeach()

set(EMBEDDED_CONTENT_CPP ${CMAKE_CURRENT_BINARY_DIR}/embedded_content.cpp)
add_custom_command(
  OUTPUT ${EMBEDDED_CONTENT_CPP}
  COMMAND vantrel-embed-content ${EMBEDDED_CONTENT_CPP} ${VIEW_EMBED_ARGS}
  DEPENDS vantrel-embed-content ${VIEW_INPUTS}
  COMMENT "Embedding the view's files"
  VERBATIM)

add_library(vantrel_shell_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../content_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../brotli_content.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../content_response.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../link_permit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../page_address.cpp
  ${EMBEDDED_CONTENT_CPP}
  ${CMAKE_CURRENT_LIST_DIR}/../bridge_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../bridge_message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../bridge_script.cpp)
target_include_directories(vantrel_shell_core PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(vantrel_shell_core PUBLIC PkgConfig::BROTLI PRIVATE PkgConfig::RAPIDJSON
  vantrel_engine)
