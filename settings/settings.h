#pragma once
// The settings file: defaults, loading with a per-member kind check, saving, and the port override.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.h"
#include "settings/log.h"
#include "settings/paths.h"

namespace quillmere::settings {

// The default settings, members in the order in which the file is written.
const Json& DEFAULT_CONFIG();

// A settings file beyond these is damaged, not a user's edit: it counts as unreadable. The default
// settings nest three levels deep, take about 1.5 KB and hold at most 12 members in one object.
inline constexpr std::size_t MAX_SETTINGS_BYTES = 4 * 1024 * 1024;
inline constexpr int MAX_SETTINGS_NESTING = 64;
inline constexpr std::size_t MAX_SETTINGS_MEMBERS = 1000;

// What loading found, for the callers that act on it (--init-config keeps an unreadable file).
enum class LoadStatus { loaded, created, unreadable };

// Merges the settings file over the defaults; creates the file when it is missing. Never fails:
// problems are logged and defaults used.
Json load_config(const Paths& paths, Log& log, LoadStatus* status = nullptr);

// Writes the settings file in the indented form. A failure is logged; the caller carries on.
void save_config(const Paths& paths, const Json& settings, Log& log);

// Applies QUILLMERE_CONNECTOR_PORT to the settings' port, in memory only.
void _apply_env_port(Json& settings, Log& log);

// The settings file's text parsed as JSON, or the reason it is unreadable (UTF-16, a NUL byte, nesting
// deeper than MAX_SETTINGS_NESTING, an object of more than MAX_SETTINGS_MEMBERS members, the JSON reader's
// description). A UTF-8 byte-order mark is skipped.
struct SettingsText {
  Json value;
  std::string problem;  // empty when value holds the parsed text
};
SettingsText parse_settings_text(std::string_view text);

// The merge of one parsed file value over the defaults, without the environment override.
Json merge_over_defaults(const Json& file_value);

// The settings file text for a settings object: the indented form and one line break, every line
// break written as line_end.
std::string settings_file_text(const Json& settings, std::string_view line_end);

}  // namespace quillmere::settings
