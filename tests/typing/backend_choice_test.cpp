// The backend each OS name gets: the macOS backend for "Darwin" (which, on this Linux machine, cannot
// load its event backend and so names the script backend), the xdotool backend for the other names.
#include "typing/backend_choice.h"

#include <gtest/gtest.h>

#include "support/fake_process_runner.h"
#include "support/program_parts.h"

namespace quillmere::typing {
namespace {

TEST(TypingBackendFor, DarwinGetsTheMacOsBackendAndOtherNamesXdotool) {
  struct Case {
    const char* os_name;
    std::string method;
    std::string status;
  };
  const Case cases[] = {
      {"Darwin", "macOS AppleScript", "macos-applescript"},
      {"Linux", "Linux xdotool", "linux-xdotool"},
      {"FreeBSD", "Linux xdotool", "linux-xdotool"},
      {"darwin", "Linux xdotool", "linux-xdotool"},
  };
  testing_support::FakeProcessRunner runner;
  testing_support::RecordingLog log;
  testing_support::FakeClock clock;
  for (const Case& row : cases) {
    std::unique_ptr<TypingBackend> backend = typing_backend_for(row.os_name, {runner, log, clock});
    ASSERT_NE(backend, nullptr) << "case: " << row.os_name;
    EXPECT_EQ(backend->method_name(Json::object()), row.method) << "case: " << row.os_name;
    EXPECT_EQ(backend->status().name, row.status) << "case: " << row.os_name;
  }
}

}  // namespace
}  // namespace quillmere::typing
