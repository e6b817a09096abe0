// The settings loader on any file content: parse, merge over the defaults, write, read back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "settings/settings.h"

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const settings::SettingsText read = settings::parse_settings_text(text);
  if (!read.problem.empty()) {
    // The problem goes into a log line as the loader writes it.
    FUZZ_CHECK(common::printable_utf8(common::log_safe(read.problem, common::LOG_DETAIL_MAX)));
    return 0;
  }
  // No JSON text holds a NUL byte: a file with one is never read as settings, wherever it stands.
  FUZZ_CHECK(text.find('\0') == std::string_view::npos);
  const Json merged = settings::merge_over_defaults(read.value);
  FUZZ_CHECK(merged.is_object());
  FUZZ_CHECK(merged.size() == settings::DEFAULT_CONFIG().size());
  const Json& port = merged["port"];
  FUZZ_CHECK(port.is_number_integer() && port.get<long long>() > 1024 && port.get<long long>() < 65536);
  // What --init-config writes is read back as the same settings, in both line-end forms.
  for (const std::string_view line_end : {"\n", "\r\n"}) {
    const std::string file = settings::settings_file_text(merged, line_end);
    const settings::SettingsText again = settings::parse_settings_text(file);
    FUZZ_CHECK(again.problem.empty());
    FUZZ_CHECK(settings::merge_over_defaults(again.value) == merged);
  }
  return 0;
}
