# The lower-case mapping and the printable property come from the Unicode Character Database (Debian's
# unicode-data package). A build-host script turns UnicodeData.txt into a C++ source, so this also works
# when cross-compiling.
#
# Gives the generated source's path in QUILLMERE_UNICODE_TABLES_SOURCE, the custom target
# quillmere_unicode_tables that writes it, and quillmere_add_unicode_tables(<target>), which compiles it
# into the library that holds common/ from any directory of the build.

set(QUILLMERE_UNICODE_DATA "/usr/share/unicode/UnicodeData.txt" CACHE FILEPATH
    "UnicodeData.txt of the Unicode Character Database (Debian package unicode-data)")
if(NOT EXISTS "${QUILLMERE_UNICODE_DATA}")
  message(FATAL_ERROR
    "UnicodeData.txt not found at ${QUILLMERE_UNICODE_DATA}. Install Debian's unicode-data package "
    "(scripts/setup.sh does) or set QUILLMERE_UNICODE_DATA to the file.")
endif()

# The generator runs on the build host: look for the interpreter there even under a cross toolchain
# that confines programs to its sysroot.
set(quillmere_saved_program_mode "${CMAKE_FIND_ROOT_PATH_MODE_PROGRAM}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
find_package(Python3 3.6 COMPONENTS Interpreter)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM "${quillmere_saved_program_mode}")
unset(quillmere_saved_program_mode)
if(NOT Python3_Interpreter_FOUND)
  message(FATAL_ERROR "Python 3 is needed to generate the Unicode tables. Install Debian's python3 package "
    "(scripts/setup.sh does).")
endif()

set(QUILLMERE_UNICODE_TABLES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/../scripts/generate_unicode_tables.py")
cmake_path(NORMAL_PATH QUILLMERE_UNICODE_TABLES_SCRIPT)
set(QUILLMERE_UNICODE_TABLES_SOURCE "${CMAKE_BINARY_DIR}/generated/common/unicode_tables.cpp")

add_custom_command(
  OUTPUT "${QUILLMERE_UNICODE_TABLES_SOURCE}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/generated/common"
  COMMAND "${Python3_EXECUTABLE}" "${QUILLMERE_UNICODE_TABLES_SCRIPT}" "${QUILLMERE_UNICODE_DATA}"
          "${QUILLMERE_UNICODE_TABLES_SOURCE}"
  DEPENDS "${QUILLMERE_UNICODE_TABLES_SCRIPT}" "${QUILLMERE_UNICODE_DATA}"
  COMMENT "Generating the Unicode tables from ${QUILLMERE_UNICODE_DATA}"
  VERBATIM)
add_custom_target(quillmere_unicode_tables DEPENDS "${QUILLMERE_UNICODE_TABLES_SOURCE}")

# The dependency on the custom target lets a library defined in another directory (add_subdirectory)
# compile the source too: a custom command's rule only reaches targets of its own directory.
function(quillmere_add_unicode_tables target)
  target_sources(${target} PRIVATE "${QUILLMERE_UNICODE_TABLES_SOURCE}")
  add_dependencies(${target} quillmere_unicode_tables)
endfunction()
