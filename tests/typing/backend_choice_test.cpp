#include "typing/backend_choice.h"

#include <gtest/gtest.h>

#include "support/fake_process_runner.h"
#include "support/program_parts.h"

namespace quillmere::typing {
namespace {

TEST(BackendChoice, EachOsNameGetsItsBackend) {
  struct Case {
    const char* os;
    const char* method;
    const char* status;
  };
  const Case cases[] = {
      {"Windows", "Windows SendInput", "windows-sendinput"},
      {"Linux", "Linux xdotool", "linux-xdotool"},
      {"FreeBSD", "Linux xdotool", "linux-xdotool"},
  };
  testing_support::FakeProcessRunner runner;
  testing_support::RecordingLog log;
  testing_support::FakeClock clock;
  for (const Case& row : cases) {
    std::unique_ptr<TypingBackend> backend = typing_backend_for(row.os, {runner, log, clock});
    EXPECT_EQ(backend->method_name(Json::object()), row.method) << "case: " << row.os;
    EXPECT_EQ(backend->status().name, row.status) << "case: " << row.os;
  }
  EXPECT_TRUE(typing_backend_for("Windows", {runner, log, clock})->status().ready);
}

}  // namespace
}  // namespace quillmere::typing
