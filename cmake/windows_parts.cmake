# The Windows build while the program's remaining per-OS files have no Windows twin: the parts that do
# build for Windows, their tests (run under Wine) and the Win32 helper programs of the tests.
set(windows_part_sources
  common/clock.cpp common/json_writer.cpp common/printable.cpp common/process_win32.cpp common/quoted.cpp
  common/utf8.cpp common/utf16.cpp common/white_space.cpp common/windows_command_line.cpp common/float_text.cpp
  dispatch/keystroke_plan.cpp dispatch/lower_case.cpp dispatch/target_match.cpp dispatch/whole_number.cpp
  typing/windows_sendinput.cpp typing/windows_api_win32.cpp
  app/protocol_registration.cpp)
list(TRANSFORM windows_part_sources PREPEND ${CMAKE_SOURCE_DIR}/)
add_library(quillmere_core STATIC ${windows_part_sources})
target_include_directories(quillmere_core PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(quillmere_core PUBLIC nlohmann_json::nlohmann_json Threads::Threads)
target_compile_options(quillmere_core PRIVATE ${QUILLMERE_WARNINGS})

if(QUILLMERE_BUILD_TESTS)
  enable_testing()
  include(GoogleTest)
  include(${CMAKE_SOURCE_DIR}/cmake/googletest_from_source.cmake)
  add_subdirectory(tests/windows)
endif()
