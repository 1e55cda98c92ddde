# Helpers of the Windows build: module-definition (.def) files and the import
# libraries made from them with dlltool.
#
#   xelpxi_ordinal_import_library(<target> <def>)
#       An imported library target for an import library that binds every
#       function of <def> by ordinal only (NONAME), as XelPxi.dll binds
#       VISA64.dll.
#   xelpxi_windows_dll(<target> <def> <output-name>)
#       Links <target> as <output-name>.dll exporting exactly what <def>
#       lists.  Lines "exported=internal" export a function under another
#       name; the import library of the target (what CMake links callers
#       against) is replaced by one that binds both names to that export, and
#       <output-name>.def beside the DLL lists the exported names only (for
#       linkers that make their own import library from a .def).

if(NOT XELPXI_DLLTOOL)
  find_program(XELPXI_DLLTOOL NAMES x86_64-w64-mingw32-dlltool dlltool REQUIRED)
endif()

# Reads the EXPORTS lines of a .def file into <out>: one entry per export.
# Comment lines (";" first) and blank lines are dropped.
function(xelpxi_def_exports def out)
  # What is derived from the file is written at configure time.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  file(STRINGS ${def} lines REGEX "^[ \t]*[^; \t]")
  set(exports "")
  set(in_exports FALSE)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "EXPORTS")
      set(in_exports TRUE)
    elseif(in_exports)
      list(APPEND exports "${line}")
    endif()
  endforeach()
  set(${out} "${exports}" PARENT_SCOPE)
endfunction()

function(xelpxi_def_library def out)
  file(STRINGS ${def} library REGEX "^LIBRARY ")
  string(REGEX REPLACE "^LIBRARY +" "" library "${library}")
  set(${out} "${library}" PARENT_SCOPE)
endfunction()

function(xelpxi_ordinal_import_library target def)
  get_filename_component(name ${def} NAME_WE)
  xelpxi_def_library(${def} library)
  xelpxi_def_exports(${def} exports)
  set(text "LIBRARY ${library}\nEXPORTS\n")
  foreach(export IN LISTS exports)
    if(NOT export MATCHES "@[0-9]+")
      message(FATAL_ERROR "${def}: ${export} has no ordinal")
    endif()
    string(APPEND text "    ${export} NONAME\n")
  endforeach()
  set(import_def ${CMAKE_CURRENT_BINARY_DIR}/${name}-by-ordinal.def)
  file(WRITE ${import_def} "${text}")
  set(import_lib ${CMAKE_CURRENT_BINARY_DIR}/lib${name}-by-ordinal.a)
  add_custom_command(OUTPUT ${import_lib}
    COMMAND ${XELPXI_DLLTOOL} -m i386:x86-64 -d ${import_def} -l ${import_lib}
    DEPENDS ${def} ${import_def}
    COMMENT "Import library binding ${library} by ordinal")
  add_custom_target(${target}_implib DEPENDS ${import_lib})
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${import_lib})
  add_dependencies(${target} ${target}_implib)
endfunction()

function(xelpxi_windows_dll target def output_name)
  xelpxi_def_library(${def} library)
  xelpxi_def_exports(${def} exports)
  set(import_text "LIBRARY ${library}\nEXPORTS\n")
  set(names_text "LIBRARY ${library}\nEXPORTS\n")
  set(aliases "")
  foreach(export IN LISTS exports)
    if(export MATCHES "^([^= ]+)=([^= ]+)$")
      # Callers name the function either way; both bind to the one export.
      string(APPEND import_text "    ${CMAKE_MATCH_1}\n")
      string(APPEND aliases "    ${CMAKE_MATCH_2} == ${CMAKE_MATCH_1}\n")
      string(APPEND names_text "    ${CMAKE_MATCH_1}\n")
    else()
      string(APPEND import_text "    ${export}\n")
      string(APPEND names_text "    ${export}\n")
    endif()
  endforeach()
  set(import_def ${CMAKE_CURRENT_BINARY_DIR}/${output_name}-import.def)
  file(WRITE ${import_def} "${import_text}${aliases}")
  file(WRITE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${output_name}.def "${names_text}")

  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${output_name} IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${def})
  target_link_options(${target} PRIVATE ${def})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${XELPXI_DLLTOOL} -m i386:x86-64 -d ${import_def} -l $<TARGET_LINKER_FILE:${target}>
    COMMENT "Import library of ${output_name}.dll for MinGW callers")
endfunction()
