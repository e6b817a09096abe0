/*
 * Compares the quoting of single arguments with a shared table, then checks the joined command
 * line.
 */
#include "common/windows_command_line.h"

#include <gtest/gtest.h>

#include "support/windows_quoting_cases.h"

namespace quillmere::common {
namespace {

TEST(WindowsCommandLine, EachArgumentIsQuotedByTheRules) {
  for (const auto& row : testing_support::windows_quoting_cases()) {
    EXPECT_EQ(quote_windows_argument(row.argument), row.quoted) << "case: " << row.name;
  }
}

TEST(WindowsCommandLine, ArgumentsAreJoinedBySingleBlanks) {
  // The empty value after /d must appear as a pair of quotes, or /f would be read as its data.
  EXPECT_EQ(windows_command_line({"reg", "add", "HKCU\\Software\\Classes\\quillmere", "/v", "URL Protocol", "/d", "",
                                  "/f"}),
            "reg add HKCU\\Software\\Classes\\quillmere /v \"URL Protocol\" /d \"\" /f");
  EXPECT_EQ(windows_command_line({}), "");
  // A list holding one empty argument is not the same as an empty list.
  EXPECT_EQ(windows_command_line({""}), "\"\"");
}

}  // namespace
}  // namespace quillmere::common
