# Every deployment profile in profiles/ sets every key of the default one: cmake -P cmake/CheckProfiles.cmake
get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
include("${CMAKE_CURRENT_LIST_DIR}/TessavornProfile.cmake")
file(GLOB profiles "${root}/profiles/*.json")
foreach(profile ${profiles})
  if(profile MATCHES "-panel\\.json$")  # a stand-in panel's fixture, not a deployment
    continue()
  endif()
  tv_check_profile_keys("${profile}" "${root}/profiles/default.json")
endforeach()
