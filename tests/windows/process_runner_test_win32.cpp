// The process runner and the command-line quoting against real Windows programs (under Wine): what a
// child's CommandLineToArgvW gives back, exit statuses, both outputs, the time limit, and `reg`.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/protocol_registration.h"
#include "common/process.h"
#include "common/utf16.h"
#include "common/windows_command_line.h"
#include "support/windows_quoting_cases.h"

namespace quillmere::common {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The small Win32 programs the tests start are built beside this test program.
std::string beside_this_program(const std::string& name) {
  // Room for the longest path Windows can give, 32767 characters and the closing zero, so the name
  // is not cut short.
  std::wstring path(32768, L'\0');
  const DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // The returned size leaves out the closing zero. If the call fails the size is 0, the folder is
  // empty, and the result is the bare name.
  path.resize(size);
  fs::path folder = fs::path(path).parent_path();
  return utf8_from_utf16(std::u16string((folder / name).u16string()));
}

// The zero ends each part rather than separating two, as the echo program writes it. "a\0\0b\0"
// gives "a", "" and "b", so empty arguments survive, and bytes after the last zero are dropped.
std::vector<std::string> split_at_zero(const std::string& bytes) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
    parts.push_back(bytes.substr(start, end - start));
  }
  return parts;
}

TEST(Win32ProcessRunner, ChildReadsBackEveryQuotedArgumentExactly) {
  const std::string echo = beside_this_program(QUILLMERE_ARGV_ECHO);
  // The program's own name comes first and the echo leaves it out, so received[i] belongs to
  // cases[i].
  std::vector<std::string> argv{echo};
  for (const auto& row : testing_support::windows_quoting_cases()) argv.push_back(row.argument);
  ProcessResult result = system_process_runner().run(argv, 20s);
  ASSERT_TRUE(result.started) << result.error;
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const std::vector<std::string> received = split_at_zero(result.out);
  const auto& cases = testing_support::windows_quoting_cases();
  // Checked before the loop: an argument split in two or lost would shift all that follow, and the
  // loop could read past the end.
  ASSERT_EQ(received.size(), cases.size()) << "command line: " << windows_command_line(argv);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(received[i], cases[i].argument) << "case: " << cases[i].name;
  }
}

TEST(Win32ProcessRunner, ReportsExitStatusAndBothOutputs) {
  ProcessResult result = system_process_runner().run({beside_this_program(QUILLMERE_ARGV_ECHO), "--exit=7"}, 20s);
  ASSERT_TRUE(result.started) << result.error;
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 7);
  // The child writes only to standard error here, so an empty output shows that the two streams
  // are kept apart.
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "to stderr");
}

TEST(Win32ProcessRunner, EndsAChildAtTheTimeLimit) {
  const auto start = std::chrono::steady_clock::now();
  ProcessResult result = system_process_runner().run({beside_this_program(QUILLMERE_ARGV_ECHO), "--sleep=60000"}, 300ms);
  EXPECT_TRUE(result.started) << result.error;
  EXPECT_TRUE(result.timed_out);
  // A child ended by the runner has no exit status of its own to report, so -1 stands in its
  // place.
  EXPECT_EQ(result.exit_status, -1);
  // Ended, not waited for: far less than the child's own minute.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(Win32ProcessRunner, ProgramThatDoesNotExistIsNotStarted) {
  // No time limit is given. The failure comes back in the result, with a message.
  ProcessResult result = system_process_runner().run({"quillmere-no-such-program"}, std::nullopt);
  EXPECT_FALSE(result.started);
  EXPECT_FALSE(result.error.empty());
  EXPECT_FALSE(find_executable("quillmere-no-such-program").has_value());
}

TEST(Win32ProcessRunner, FindsRegOnTheSearchPath) {
  std::optional<std::string> reg = find_executable("reg");
  ASSERT_TRUE(reg.has_value());
  std::string lower = *reg;
  // The case of the path found may vary. The cast is needed because tolower is undefined for
  // negative values, which the bytes of a non-ASCII path can be.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(lower.ends_with("\\reg.exe")) << *reg;
}

// The registration's data holds double quotes and blanks; reg must store it exactly as given.
TEST(Win32ProcessRunner, RegStoresQuotedDataExactly) {
  const std::string key = "HKCU\\Software\\QuillmereQuotingTest";
  const std::string data = "\"C:\\Program Files\\Quillmere\\quillmere-connector.exe\" \"%1\"";
  ProcessRunner& runner = system_process_runner();
  // /f overwrites without asking. Otherwise a key left by an earlier run would make reg wait for
  // an answer, and this call has no time limit.
  ProcessResult added = runner.run({"reg", "add", key, "/ve", "/d", data, "/f"}, std::nullopt);
  ASSERT_EQ(added.exit_status, 0) << added.err;
  // The empty data has to reach reg as an argument of its own. If quoting dropped it, /d would be
  // followed directly by /f.
  ProcessResult empty = runner.run({"reg", "add", key, "/v", "Empty Value", "/d", "", "/f"}, std::nullopt);
  ASSERT_EQ(empty.exit_status, 0) << empty.err;
  ProcessResult query = runner.run({"reg", "query", key, "/ve"}, std::nullopt);
  EXPECT_EQ(query.exit_status, 0) << query.err;
  // The line end is part of the search, so anything added after the data would be noticed as well.
  EXPECT_NE(query.out.find("REG_SZ    " + data + "\r\n"), std::string::npos) << query.out;
  ProcessResult deleted = runner.run({"reg", "delete", key, "/f"}, std::nullopt);
  EXPECT_EQ(deleted.exit_status, 0) << deleted.err;
  // The query has to fail now, which shows that the key is really gone.
  EXPECT_NE(runner.run({"reg", "query", key, "/ve"}, std::nullopt).exit_status, 0);
}

}  // namespace
}  // namespace quillmere::common
