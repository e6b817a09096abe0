# Cross-build for 64-bit Windows with Debian's mingw-w64.
# The -posix compilers: the default (win32 thread model) ones have no std::thread or std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static: the GCC and winpthreads runtime DLLs are nowhere on a user's machine (nor in a Wine prefix).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# nlohmann/json is header-only; the host's package config would put the host's /usr/include (glibc's
# headers) in front of mingw's, so the cross-build takes the headers alone through its own config.
set(nlohmann_json_DIR "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-packages/nlohmann_json" CACHE PATH "" FORCE)

# Test programs (and GoogleTest's discovery at build time) run under Wine, each in the build's own
# Wine prefix unless the caller names one.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh;${CMAKE_BINARY_DIR}/wine-prefix")
