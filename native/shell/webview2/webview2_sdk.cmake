# The WebView2 SDK for mingw-w64, from the NuGet package's build/native folder
# (VANTREL_WEBVIEW2_SDK, fetched by ./dev). Its headers are written for MSVC;
# two things make them usable here:
#   - WebView2.h includes "EventToken.h", which mingw-w64 ships as
#     eventtoken.h: a one-line header of that name in the build tree;
#   - GCC knows an interface's IID for __uuidof only from __CRT_UUID_DECL:
#     webview2_uuids.h declares one for every interface of WebView2.h,
#     generated from the header itself, so no GUID is typed by hand.
# Its static loader library is MSVC's: the program loads the package's x64
# WebView2Loader.dll at run time instead (webview2_loader.cpp), shipped
# beside it. Defines the target vantrel_webview2_sdk and WEBVIEW2_LOADER_DLL.
set(sdk_include ${VANTREL_WEBVIEW2_SDK}/include)
set(WEBVIEW2_LOADER_DLL ${VANTREL_WEBVIEW2_SDK}/x64/WebView2Loader.dll)
if(NOT EXISTS ${sdk_include}/WebView2.h OR NOT EXISTS ${WEBVIEW2_LOADER_DLL})
  message(FATAL_ERROR "VANTREL_WEBVIEW2_SDK=${VANTREL_WEBVIEW2_SDK} is not the WebView2 "
    "package's build/native folder (no include/WebView2.h or x64/WebView2Loader.dll)")
endif()

set(shim ${CMAKE_CURRENT_BINARY_DIR}/webview2-shim)
file(WRITE ${shim}/EventToken.h.new "// mingw-w64 spells this header in lower case.\n#include <eventtoken.h>\n")
file(COPY_FILE ${shim}/EventToken.h.new ${shim}/EventToken.h ONLY_IF_DIFFERENT)

file(READ ${sdk_include}/WebView2.h header)
string(REGEX MATCHALL "MIDL_INTERFACE\\(\"[0-9a-fA-F-]+\"\\)[ \t\r\n]+[A-Za-z0-9_]+" interfaces "${header}")
set(decls "")
foreach(match IN LISTS interfaces)
  string(REGEX REPLACE "MIDL_INTERFACE\\(\"([0-9a-fA-F-]+)\"\\)[ \t\r\n]+([A-Za-z0-9_]+)" "\\1;\\2" parts "${match}")
  list(GET parts 0 guid)
  list(GET parts 1 name)
  # 8-4-4-4-12 hex digits: three words, then eight bytes.
  set(args "")
  foreach(field 0:8 9:4 14:4 19:2 21:2 24:2 26:2 28:2 30:2 32:2 34:2)
    string(REPLACE ":" ";" field "${field}")
    list(GET field 0 at)
    list(GET field 1 length)
    string(SUBSTRING "${guid}" ${at} ${length} digits)
    list(APPEND args "0x${digits}")
  endforeach()
  list(JOIN args ", " args)
  string(APPEND decls "__CRT_UUID_DECL(${name}, ${args})\n")
endforeach()
list(LENGTH interfaces interface_count)
if(interface_count LESS 100)
  message(FATAL_ERROR "found only ${interface_count} interfaces in ${sdk_include}/WebView2.h")
endif()
# The browser version this SDK was built against, which the environment
# options report (the MSVC helper header takes it from the same place).
file(READ ${sdk_include}/WebView2EnvironmentOptions.h options_header)
string(REGEX MATCH "CORE_WEBVIEW_TARGET_PRODUCT_VERSION L\"([0-9.]+)\"" _ "${options_header}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "no CORE_WEBVIEW_TARGET_PRODUCT_VERSION in WebView2EnvironmentOptions.h")
endif()
file(WRITE ${shim}/webview2_uuids.h.new "// Generated from WebView2.h at configure time; do not edit.
#pragma once
${decls}
#define VANTREL_WEBVIEW2_TARGET_VERSION L\"${CMAKE_MATCH_1}\"
")
file(COPY_FILE ${shim}/webview2_uuids.h.new ${shim}/webview2_uuids.h ONLY_IF_DIFFERENT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${sdk_include}/WebView2.h ${sdk_include}/WebView2EnvironmentOptions.h)

add_library(vantrel_webview2_sdk INTERFACE)
# The SDK's headers are someone else's: no warnings from them.
target_include_directories(vantrel_webview2_sdk SYSTEM INTERFACE ${shim} ${sdk_include})
