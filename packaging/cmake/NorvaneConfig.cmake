# find_package(Norvane) - the installed Norvane libraries as imported targets:
#   Norvane::vzm      queue interface calls, server binding
#   Norvane::VZIC32   queue interface calls, client binding
#   Norvane::objbase  object interface base classes
#   Norvane::objmgr   object interface queue manager classes (client binding)
# A target is defined only when its library is installed.
get_filename_component(_vz_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(Norvane_INCLUDE_DIR "${_vz_prefix}/include/ivzi")

function(_vz_import name file)
  if(NOT TARGET Norvane::${name} AND EXISTS "${_vz_prefix}/lib/${file}")
    add_library(Norvane::${name} SHARED IMPORTED)
    set_target_properties(Norvane::${name} PROPERTIES
      IMPORTED_LOCATION "${_vz_prefix}/lib/${file}"
      INTERFACE_INCLUDE_DIRECTORIES "${Norvane_INCLUDE_DIR}")
  endif()
endfunction()

_vz_import(vzm libvzm.so)
_vz_import(VZIC32 libVZIC32.so)
_vz_import(objbase libobjbase_nt.so)
_vz_import(objmgr libobjmgr.so)
if(TARGET Norvane::objbase)
  set_property(TARGET Norvane::objbase APPEND PROPERTY
    INTERFACE_COMPILE_DEFINITIONS IVZ_NO_COMMON_SERVICES)
endif()
if(TARGET Norvane::objmgr)
  set_property(TARGET Norvane::objmgr APPEND PROPERTY
    INTERFACE_LINK_LIBRARIES Norvane::objbase Norvane::VZIC32)
endif()
unset(_vz_prefix)

foreach(_vz_component IN LISTS Norvane_FIND_COMPONENTS)
  if(TARGET Norvane::${_vz_component})
    set(Norvane_${_vz_component}_FOUND TRUE)
  else()
    set(Norvane_${_vz_component}_FOUND FALSE)
  endif()
endforeach()
include(FindPackageHandleStandardArgs)
set(Norvane_CONFIG "${CMAKE_CURRENT_LIST_FILE}")
find_package_handle_standard_args(Norvane CONFIG_MODE HANDLE_COMPONENTS)
