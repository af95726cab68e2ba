# Halvic.lib for Visual Studio's linker, beside MinGW's libHalvic.dll.a: an
# import library in Microsoft's format, made from the same export list as
# the DLL's own table (halvic.def), so it names exactly the four functions.
# llvm-dlltool writes that format; without it there is no Halvic.lib, and
# the build says so.
find_program(HALVIC_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-19 llvm-dlltool-16
             llvm-dlltool-15 llvm-dlltool-14
             DOC "llvm-dlltool, for the Visual Studio import library Halvic.lib")
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" halvic_processor)
if(halvic_processor MATCHES "^(x86_64|amd64)$")
  set(halvic_dlltool_machine i386:x86-64)
elseif(halvic_processor MATCHES "^(x86|i[3-6]86)$")
  set(halvic_dlltool_machine i386)
elseif(halvic_processor MATCHES "^(aarch64|arm64)$")
  set(halvic_dlltool_machine arm64)
else()
  set(halvic_dlltool_machine "")
endif()

set(HALVIC_MSVC_IMPORT_LIBRARY "")
if(HALVIC_LLVM_DLLTOOL AND halvic_dlltool_machine)
  set(HALVIC_MSVC_IMPORT_LIBRARY "${CMAKE_CURRENT_BINARY_DIR}/Halvic.lib")
  add_custom_command(OUTPUT "${HALVIC_MSVC_IMPORT_LIBRARY}"
    COMMAND "${HALVIC_LLVM_DLLTOOL}" -m ${halvic_dlltool_machine}
            -d "${CMAKE_CURRENT_BINARY_DIR}/halvic.def" -D Halvic.dll
            -l "${HALVIC_MSVC_IMPORT_LIBRARY}"
    DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/halvic.def"
    COMMENT "Import library for Visual Studio: Halvic.lib"
    VERBATIM)
  add_custom_target(halvic_msvc_import_library ALL DEPENDS "${HALVIC_MSVC_IMPORT_LIBRARY}")
else()
  message(STATUS "No llvm-dlltool (Debian: llvm): no Halvic.lib for Visual Studio's linker")
endif()
# For the install rules, which live at the top.
set_property(GLOBAL PROPERTY HALVIC_MSVC_IMPORT_LIBRARY "${HALVIC_MSVC_IMPORT_LIBRARY}")
