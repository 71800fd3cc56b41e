# vz_add_components(DIR...)
# Adds each folder (relative to the current source folder) that has its
# CMakeLists.txt; one without is skipped, so the tree builds while parts are
# missing, and remembered. vz_report_skipped() at the end of the top level
# says which components the build skipped.
function(vz_add_components)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    else()
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
      vz_skip_component(${rel} "no CMakeLists.txt")
    endif()
  endforeach()
endfunction()

# vz_skip_component(NAME WHY): records a component that is not built.
function(vz_skip_component name why)
  set_property(GLOBAL APPEND PROPERTY VZ_SKIPPED_COMPONENTS "${name} (${why})")
endfunction()

function(vz_report_skipped)
  get_property(skipped GLOBAL PROPERTY VZ_SKIPPED_COMPONENTS)
  if(skipped)
    list(JOIN skipped ", " text)
    message(STATUS "Components skipped: ${text}")
  else()
    message(STATUS "Components skipped: none")
  endif()
endfunction()
