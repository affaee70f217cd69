# GUI-free parts of the application shell, tested on their own: the embedded
# view content and its responses, the page's addresses, and the bridge's
# requests, messages and script.
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

# Build-time tool: Brotli-compresses the view's files into a C++ table.
add_executable(vantrel-embed-content ${CMAKE_CURRENT_LIST_DIR}/embed_content.cpp)
target_link_libraries(vantrel-embed-content PRIVATE PkgConfig::BROTLI)

# The six files of the page. One that is not in the tree yet is replaced by
# an empty file in the build directory, loudly, so the shell still builds.
set(VIEW_SOURCE_DIR ${PROJECT_SOURCE_DIR}/src)
set(VIEW_FILES
  index.html main.js styles.css
  fonts/Geist-variable.woff2 fonts/GeistMono-variable.woff2 fonts/OFL.txt)
set(VIEW_EMBED_ARGS)
set(VIEW_EMBED_INPUTS)
foreach(file ${VIEW_FILES})
  set(input ${VIEW_SOURCE_DIR}/${file})
  if(NOT EXISTS ${input})
    set(input ${CMAKE_CURRENT_BINARY_DIR}/view-placeholders/${file})
    message(WARNING "src/${file} is missing: embedding an empty placeholder")
    if(NOT EXISTS ${input})
      file(WRITE ${input} "")
    endif()
  endif()
  list(APPEND VIEW_EMBED_ARGS "/${file}=${input}")
  list(APPEND VIEW_EMBED_INPUTS ${input})
endforeach()
# Re-run the check above when a file appears in src/ or src/fonts/.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${VIEW_SOURCE_DIR} ${VIEW_SOURCE_DIR}/fonts)

set(EMBEDDED_CONTENT_CPP ${CMAKE_CURRENT_BINARY_DIR}/embedded_content.cpp)
add_custom_command(
  OUTPUT ${EMBEDDED_CONTENT_CPP}
  COMMAND vantrel-embed-content ${EMBEDDED_CONTENT_CPP} ${VIEW_EMBED_ARGS}
  DEPENDS vantrel-embed-content ${VIEW_EMBED_INPUTS}
  COMMENT "Embedding the view's files"
  VERBATIM)

add_library(vantrel_shell_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../content_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../content_response.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../page_address.cpp
  ${EMBEDDED_CONTENT_CPP}
  ${CMAKE_CURRENT_LIST_DIR}/../bridge_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../bridge_message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../bridge_script.cpp)
target_include_directories(vantrel_shell_core PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(vantrel_shell_core PUBLIC PkgConfig::BROTLI PRIVATE PkgConfig::RAPIDJSON
  vantrel_engine)
