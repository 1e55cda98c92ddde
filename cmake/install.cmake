# What `cmake --install` puts in place: the library with its header and a
# pkg-config file, the C++ signal layer with its headers, the xelpxi command,
# and the simulated chassis in a folder of its own, so that it never stands in
# for a vendor's libvisa.so.
include(GNUInstallDirs)

set(XELPXI_SIM_LIBDIR ${CMAKE_INSTALL_LIBDIR}/xelpxi-sim)

install(TARGETS XelPxi
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/XelPxi.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The C++ signal layer: libxelpxi++ and include/xelpxi/.
if(TARGET xelpxi_cpp)
  install(TARGETS xelpxi_cpp
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/xelpxi DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

install(TARGETS visa
  LIBRARY DESTINATION ${XELPXI_SIM_LIBDIR}
  RUNTIME DESTINATION ${XELPXI_SIM_LIBDIR}
  ARCHIVE DESTINATION ${XELPXI_SIM_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/sim/include/xelsim.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# ---- The xelpxi command ----------------------------------------------------
# bin/xelpxi is a launcher; the command itself is a module in <libdir>/xelpxi/
# that finds the library it was installed with through its RUNPATH.
# libvisa.so comes from the system (a vendor's VISA), from --visa PATH /
# XELPXI_VISA, or from the simulator's folder on the library path.  The man
# page and the bash completion are made from the command's help.
if(TARGET xelpxi)
  set_target_properties(xelpxi_command PROPERTIES INSTALL_RPATH "$ORIGIN/..")
  install(TARGETS xelpxi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS xelpxi_command LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/xelpxi)
  install(FILES ${CMAKE_BINARY_DIR}/share/man/man1/xelpxi.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_BINARY_DIR}/share/bash-completion/completions/xelpxi DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()
# ---- end of the xelpxi command ----------------------------------------------

configure_file(${CMAKE_CURRENT_LIST_DIR}/xelpxi.pc.in ${CMAKE_BINARY_DIR}/xelpxi.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/xelpxi.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
configure_file(${CMAKE_CURRENT_LIST_DIR}/xelpxi-sim.pc.in ${CMAKE_BINARY_DIR}/xelpxi-sim.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/xelpxi-sim.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
