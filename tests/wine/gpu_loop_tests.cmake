# Run by CTest when it starts (CMakeLists.txt here sets gpu_loops, wine, wine_prefix, checks_file
# and cmake): registers windows.gpu.<check> for every check that gpu_loops lists. The list is
# asked again only when the program is newer than the list kept from the last time. A program
# that cannot list its checks gives one failing test that says why, never an empty list.
if(NOT EXISTS "${checks_file}" OR "${gpu_loops}" IS_NEWER_THAN "${checks_file}")
  execute_process(
    COMMAND env "WINEPREFIX=${wine_prefix}" WINEDEBUG=-all "${wine}" "${gpu_loops}" --list
    OUTPUT_VARIABLE listed
    ERROR_VARIABLE listing_error
    RESULT_VARIABLE listing_status
    TIMEOUT 120)
  string(REPLACE "\r" "" listed "${listed}")
  string(STRIP "${listed}" listed)
  if(NOT listing_status EQUAL 0 OR listed STREQUAL "")
    file(REMOVE "${checks_file}")
    add_test(windows.gpu.listing "${cmake}" -E echo
      "gpu_loops --list failed (${listing_status}): ${listing_error}")
    set_tests_properties(windows.gpu.listing PROPERTIES WILL_FAIL TRUE)
    return()
  endif()
  file(WRITE "${checks_file}" "${listed}\n")
endif()

file(STRINGS "${checks_file}" checks)
foreach(check IN LISTS checks)
  add_test(windows.gpu.${check} "${wine}" "${gpu_loops}" ${check})
  set_tests_properties(windows.gpu.${check} PROPERTIES
    ENVIRONMENT "WINEPREFIX=${wine_prefix};WINEDEBUG=-all"
    RESOURCE_LOCK gpu
    TIMEOUT 120)
endforeach()
