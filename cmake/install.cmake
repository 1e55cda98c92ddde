# What `cmake --install` puts in place: the library with its header, the C++
# signal layer with its headers, the xelpxi command with its man page, the
# documents, and the simulated chassis in a folder of its own (so that it
# never stands in for a vendor's libvisa.so).  A program finds them through
# CMake (find_package(XelPxi): XelPxi::XelPxi, XelPxi::cpp, XelPxi::sim) or
# pkg-config (xelpxi, xelpxi++, xelpxi-sim, xelpxi++-sim); docs/building.md.
include(CMakePackageConfigHelpers)

set(XELPXI_SIM_LIBDIR ${CMAKE_INSTALL_LIBDIR}/xelpxi-sim)
set(XELPXI_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/XelPxi)

install(TARGETS XelPxi EXPORT XelPxiTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/XelPxi.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The C++ signal layer: libxelpxi++ and include/xelpxi/.
install(TARGETS xelpxi_cpp EXPORT XelPxiTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/xelpxi DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The remote service's library (libxelpxi++-remote, XelPxi::remote; its
# header is include/xelpxi/remote.hpp, installed with the others).
if(TARGET xelpxi_remote)
  install(TARGETS xelpxi_remote EXPORT XelPxiTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/proto/ DESTINATION ${CMAKE_INSTALL_DATADIR}/xelpxi/proto)
endif()

# The simulated chassis and its control interface (xelsim*.h).
install(TARGETS visa EXPORT XelPxiTargets
  LIBRARY DESTINATION ${XELPXI_SIM_LIBDIR}
  RUNTIME DESTINATION ${XELPXI_SIM_LIBDIR}
  ARCHIVE DESTINATION ${XELPXI_SIM_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sim/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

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

# The documents the man page and the help texts refer to ("docs/xelpxi.md"):
# README.md and docs/ in share/doc/xelpxi/, laid out as in the source tree.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION ${CMAKE_INSTALL_DOCDIR}
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

# ---- CMake config package: find_package(XelPxi) ------------------------------
install(EXPORT XelPxiTargets NAMESPACE XelPxi:: DESTINATION ${XELPXI_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/XelPxiConfig.cmake.in
  ${CMAKE_BINARY_DIR}/XelPxiConfig.cmake INSTALL_DESTINATION ${XELPXI_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/XelPxiConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/XelPxiConfig.cmake ${CMAKE_BINARY_DIR}/XelPxiConfigVersion.cmake
  DESTINATION ${XELPXI_CMAKE_DIR})
# The build tree serves as a package too (-DXelPxi_DIR=<build>).
export(EXPORT XelPxiTargets NAMESPACE XelPxi:: FILE ${CMAKE_BINARY_DIR}/XelPxiTargets.cmake)

# ---- pkg-config: one file per library ---------------------------------------
# The files name their folders relative to their own place (${pcfiledir}),
# so they are right for any prefix and libdir (lib, lib/x86_64-linux-gnu)
# and in a DESTDIR staging; an absolute libdir or includedir stays absolute.
set(XELPXI_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  message(FATAL_ERROR "CMAKE_INSTALL_LIBDIR must be relative to the prefix (it is ${CMAKE_INSTALL_LIBDIR})")
endif()
file(RELATIVE_PATH XELPXI_PC_UP /prefix/${XELPXI_PC_DIR} /prefix)  # ../.. or ../../..
string(REGEX REPLACE "/$" "" XELPXI_PC_UP "${XELPXI_PC_UP}")
set(XELPXI_PC_PREFIX "\${pcfiledir}/${XELPXI_PC_UP}")
foreach(dir IN ITEMS LIBDIR INCLUDEDIR SIMLIBDIR)
  if(dir STREQUAL SIMLIBDIR)
    set(path ${XELPXI_SIM_LIBDIR})
  else()
    set(path ${CMAKE_INSTALL_${dir}})
  endif()
  if(IS_ABSOLUTE "${path}")
    set(XELPXI_PC_${dir} "${path}")
  else()
    set(XELPXI_PC_${dir} "\${prefix}/${path}")
  endif()
endforeach()
foreach(pc IN ITEMS xelpxi xelpxi++ xelpxi-sim xelpxi++-sim)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/pkgconfig/${pc}.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc DESTINATION ${XELPXI_PC_DIR})
endforeach()
