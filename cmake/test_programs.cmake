# Test programs on Linux and, cross-built, on Windows under wine.

# A path as the test programs see it: under wine the Unix root is drive Z:.
function(vantrel_test_path out path)
  if(WIN32)
    set(${out} "Z:${path}" PARENT_SCOPE)
  else()
    set(${out} "${path}" PARENT_SCOPE)
  endif()
endfunction()

# Registers a googletest program. On Windows the whole program is one ctest
# test: each case listed on its own would cost a wine start per case.
function(vantrel_add_gtest target labels)
  if(WIN32)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES LABELS "windows" TIMEOUT 600)
  else()
    gtest_discover_tests(${target} PROPERTIES LABELS "${labels}" ${ARGN})
  endif()
endfunction()
