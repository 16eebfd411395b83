# Read by ctest after the e2e cases are listed: gtest_discover_tests hands a property's value to
# ctest word by word, so the cases with two labels get them here.
foreach(test ${velmora_e2e_gui_tests})
  set_tests_properties(${test} PROPERTIES LABELS "e2e;gui")
endforeach()
foreach(test ${velmora_e2e_large_tests})
  set_tests_properties(${test} PROPERTIES LABELS "e2e;large")
endforeach()
