# Read by cpack when it packages. Without dpkg-shlibdeps, CPack's Debian generator leaves the library
# dependencies (libc6, libstdc++6, ...) out of the package with no more than a note, and the package then
# installs on a system whose libraries are too old to start the program: refuse instead.
cmake_policy(SET CMP0109 NEW)  # a program is what may be run
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
  find_program(QUILLMERE_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT QUILLMERE_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps is missing (apt-get install dpkg-dev): without it the package "
                        "would not name the libraries the program needs")
  endif()
endif()
