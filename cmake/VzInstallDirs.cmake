# Install layout of the suite.
#
#   <prefix>/lib/<triplet>/          libraries that applications link, each
#                                    with a versioned soname (libvzm.so.1);
#                                    the unversioned development link
#                                    (libvzm.so) belongs to the dev component
#   <prefix>/lib/<triplet>/norvane/  the stand-ins and modules that only the
#                                    suite's own programs load (Win32, socket,
#                                    NetBIOS, Quill, transport modules, ...):
#                                    nobody else finds them, so nobody links
#                                    them by mistake
#
# The suite's programs reach both through their RUNPATH; a public library
# reaches the private directory (the stand-ins it is built on) through its
# own (and each reaches the other directory, for a prefix outside the
# loader's path). Applications get no RUNPATH from us: at /usr the libraries are on the
# loader's path, elsewhere the application's builder says where they are.
#
# Install components: runtime (everything not named otherwise), dev (headers,
# development links, pkg-config and CMake files, section 3 pages, examples),
# gui (the Qt dialogs). The Debian packages are made one per component.
set(VZ_VERSION 1.0.0)
set(VZ_SOVERSION 1)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(VZ_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(VZ_INSTALL_LIBDIR lib)
endif()
set(VZ_INSTALL_PRIVATE_LIBDIR ${VZ_INSTALL_LIBDIR}/norvane)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME runtime)

# Programs (the default for every target): the private directory, then the
# public one for a prefix whose library directory the loader does not search.
set(CMAKE_INSTALL_RPATH "$ORIGIN/../${VZ_INSTALL_PRIVATE_LIBDIR};$ORIGIN/../${VZ_INSTALL_LIBDIR}")

# Libraries for applications (pkg-config modules and CMake targets) and the
# ones only the suite loads. A target the tree does not build is skipped.
set(VZ_PUBLIC_LIBRARIES vzm VZIC32 objbase_nt objbase objmgr vzreason)
set(VZ_PRIVATE_LIBRARIES AVZXCS2 vzwin AVZCMEMA wsock32 vznetbios spxcomm nbcomm AVZZST nQUILL)

# vz_install_libraries(): called once every component has made its targets.
function(vz_install_libraries)
  foreach(lib IN LISTS VZ_PUBLIC_LIBRARIES)
    if(TARGET ${lib})
      set_target_properties(${lib} PROPERTIES VERSION ${VZ_VERSION} SOVERSION ${VZ_SOVERSION}
                            INSTALL_RPATH "$ORIGIN;$ORIGIN/norvane")
      install(TARGETS ${lib} LIBRARY DESTINATION ${VZ_INSTALL_LIBDIR}
              COMPONENT runtime NAMELINK_COMPONENT dev)
    endif()
  endforeach()
  foreach(lib IN LISTS VZ_PRIVATE_LIBRARIES)
    if(TARGET ${lib})
      set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN;$ORIGIN/..")
      install(TARGETS ${lib} LIBRARY DESTINATION ${VZ_INSTALL_PRIVATE_LIBDIR} COMPONENT runtime)
    endif()
  endforeach()
endfunction()
