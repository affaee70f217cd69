# Stages what the installer takes from the build: the programs stripped of
# their debug information (the build keeps it for debugging under wine), and
# WebView2Loader.dll when the build has one beside the program. Runs on every
# build, since the loader may appear at any time. STAGE/contents lists the
# hash of each staged file's source and changes only when a source does, so
# the installer is rebuilt only then (strip stamps the time into each
# program, so the stripped files themselves differ on every run).
#
#   cmake -DSTRIP=... -DSTAGE=dir -DPROGRAMS="a.exe;b.exe" -DLOADER=path -P stage-programs.cmake
file(MAKE_DIRECTORY ${STAGE})
set(previous "")
if(EXISTS ${STAGE}/contents)
  file(READ ${STAGE}/contents previous)
endif()

set(contents "")
foreach(source ${PROGRAMS} ${LOADER})
  get_filename_component(name ${source} NAME)
  if(NOT EXISTS ${source})  # only the loader is optional
    file(REMOVE ${STAGE}/${name})
    continue()
  endif()
  file(SHA256 ${source} hash)
  set(line "${hash}  ${name}\n")
  string(APPEND contents "${line}")
  string(FIND "${previous}" "${line}" seen)
  if(NOT seen EQUAL -1 AND EXISTS ${STAGE}/${name})
    continue()
  endif()
  if(source STREQUAL LOADER)
    file(COPY_FILE ${source} ${STAGE}/${name})
  else()
    execute_process(COMMAND ${STRIP} -o ${STAGE}/${name} ${source} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "could not strip ${source}")
    endif()
  endif()
endforeach()

if(NOT contents STREQUAL previous)
  file(WRITE ${STAGE}/contents "${contents}")
endif()
