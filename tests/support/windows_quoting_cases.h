#pragma once
// Arguments and the command-line text each must become; checked as text on every system and, under
// Windows (Wine), against what a child's CommandLineToArgvW splits the text back into.
#include <string>
#include <vector>

namespace quillmere::testing_support {

struct WindowsQuotingCase {
  const char* name;
  std::string argument;
  std::string quoted;
};

inline const std::vector<WindowsQuotingCase>& windows_quoting_cases() {
  static const std::vector<WindowsQuotingCase> cases = {
      {"plain", "reg", "reg"},
      {"empty", "", "\"\""},
      {"blank", "URL Protocol", "\"URL Protocol\""},
      {"tab", "a\tb", "\"a\tb\""},
      {"only blanks", "  ", "\"  \""},
      {"embedded quote, no blank", "a\"b", "a\\\"b"},
      {"quotes and blanks: the protocol command", "\"C:\\Program Files\\Q\\q.exe\" \"%1\"",
       "\"\\\"C:\\Program Files\\Q\\q.exe\\\" \\\"%1\\\"\""},
      {"backslashes not before a quote stay", "C:\\a\\\\b\\c", "C:\\a\\\\b\\c"},
      {"backslash before a quote is doubled", "a\\\"b", "a\\\\\\\"b"},
      {"two backslashes before a quote", "a\\\\\"b", "a\\\\\\\\\\\"b"},
      {"trailing backslash without quotes stays", "C:\\dir\\", "C:\\dir\\"},
      {"trailing backslashes before the closing quote are doubled", "C:\\my dir\\\\",
       "\"C:\\my dir\\\\\\\\\""},
      {"only a quote", "\"", "\\\""},
      {"HKCU key", "HKCU\\Software\\Classes\\quillmere", "HKCU\\Software\\Classes\\quillmere"},
      {"non-ASCII", "Fidelity Trader+ \u00e9\u20ac", "\"Fidelity Trader+ \u00e9\u20ac\""},
  };
  return cases;
}

}  // namespace quillmere::testing_support
