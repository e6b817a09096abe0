/*
 * Turns the settings file into one settings object and writes such an object back. Loading reads
 * the file within a size limit, parses the text and lays its values over the built-in defaults; a
 * missing file is created from those defaults. Saving finds the regular file behind the settings
 * path, writes a temporary file beside it and renames that over it. The helpers hand back a
 * problem text, empty on success, which load_config and save_config log instead of failing.
 */
#include "settings/settings.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "common/build_info.h"
#include "common/json_nesting.h"
#include "common/json_text.h"
#include "common/json_writer.h"
#include "common/line_end.h"
#include "common/link_names.h"
#include "common/log_safe.h"
#include "common/quoted.h"
#include "common/system_error.h"
#include "common/utf8_path.h"
#include "common/whole_number.h"
#include "settings/file_sync.h"
#include "settings/settings_file.h"

namespace quillmere::settings {
namespace {

namespace fs = std::filesystem;

Json build_default_config() {
  Json channel_routing = Json::object();
  for (std::string_view channel : common::LINK_CHANNELS) {
    channel_routing[std::string(channel)] = channel == "default" ? "das" : "off";
  }
  Json config = Json::object();
  config["port"] = common::DEFAULT_PORT;
  config["window_titles"] = {
      {"das", "DAS"},
      {"tws", "Trader Workstation|IBKR Desktop"},
      {"webull", "Webull"},
      {"lightspeed", "Lightspeed"},
      {"thinkorswim", "thinkorswim"},
      {"tradingview", "TradingView"},
      {"fidelity", "Fidelity Trader+|Trader+|Active Trader Pro"},
      {"generic", ""},
  };
  config["process_names"] = {
      {"tradingview", "TradingView.exe"},
      {"thinkorswim", "thinkorswim.exe"},
      {"fidelity", "Fidelity Trader+.exe|FidelityTraderPlus.exe|ActiveTraderPro.exe"},
  };
  config["target_options"] = {
      {"webull", {{"escape_first", true}, {"first_char_delay_ms", 150}, {"enter_delay_ms", 300}}},
      {"thinkorswim", {{"select_all", true}, {"enter_delay_ms", 150}}},
      {"tradingview", {{"select_all", false}, {"enter_delay_ms", 350}}},
      {"fidelity", {{"select_all", true}, {"enter_delay_ms", 150}}},
  };
  config["channel_routing"] = channel_routing;
  config["enter_after_symbol"] = true;
  config["focus_delay_ms"] = 120;
  config["focus_poll_ms"] = 5;
  config["focus_timeout_ms"] = 300;
  config["return_focus"] = false;
  config["macos_backend"] = "auto";
  config["das_cmd"] = {
      {"enabled", false}, {"host", "127.0.0.1"}, {"port", 9910}, {"montage", "Montage1"}, {"timeout_ms", 1000},
  };
  return config;
}

// Whether a value from the file may replace a default of this kind. A number with a fraction or an
// exponent is a float to the reader and so never counts as a whole number.
bool accepted_over(const Json& default_value, const Json& file_value) {
  // A boolean passes for a whole number and stays a boolean in the merged settings:
  // "focus_delay_ms": true is kept as true. The text "120" and the float 120.0 are refused, so the
  // default stays.
  if (default_value.is_number_integer()) return file_value.is_number_integer() || file_value.is_boolean();
  if (default_value.is_boolean()) return file_value.is_boolean();
  if (default_value.is_string()) return file_value.is_string();
  if (default_value.is_object()) return file_value.is_object();
  return false;
}

// The JSON reader keeps non-negative and negative numbers as different types, so each is compared
// in its own type and no conversion can wrap. 1025 to 65535 pass; a boolean, which accepted_over
// lets through for the port, ends at the final false.
bool port_valid(const Json& port) {
  if (port.is_number_unsigned()) {
    auto value = port.get<unsigned long long>();
    return value > 1024 && value < 65536;
  }
  if (port.is_number_integer()) {
    auto value = port.get<long long>();
    return value > 1024 && value < 65536;
  }
  return false;
}

// The JSON reader's description without its exception-class prefix.
std::string reader_problem(const std::exception& error) {
  std::string text = error.what();
  if (!text.empty() && text.front() == '[') {
    auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

}  // namespace

const Json& DEFAULT_CONFIG() {
  // Never destroyed: detached connection threads may still read it while the process ends.
  static const Json& config = *new Json(build_default_config());
  return config;
}

Json merge_over_defaults(const Json& file_value) {
  Json merged = DEFAULT_CONFIG();
  if (file_value.is_object()) {
    // The walk goes over the defaults, so a top-level member that only the file knows is left out,
    // and one of the wrong kind keeps its default.
    for (auto& [name, value] : merged.items()) {
      auto found = file_value.find(name);
      if (found == file_value.end() || !accepted_over(value, *found)) continue;
      // A file with "target_options": {"webull": {"enter_delay_ms": 100}} leaves webull with that
      // one option, without its default escape_first, while the other targets keep theirs. Inner
      // members get no kind check here, and names the defaults lack are added.
      if (value.is_object()) {
        // One level deep: a member of the file replaces the default member of that name whole.
        for (const auto& [member, member_value] : found->items()) value[member] = member_value;
      } else {
        value = *found;
      }
    }
  }
  // The kind check lets through whole numbers of any size, so the range is enforced here: 80 in
  // the file gives the default port.
  if (!port_valid(merged["port"])) merged["port"] = common::DEFAULT_PORT;
  return merged;
}

void _apply_env_port(Json& settings, Log& log) {
  const char* raw = std::getenv("QUILLMERE_CONNECTOR_PORT");
  // An empty variable counts as unset and is passed over without a log line.
  if (raw == nullptr || *raw == '\0') return;
  std::optional<long long> port = common::parse_whole_number_text(raw);
  if (!port) {
    log.log("ignoring bad QUILLMERE_CONNECTOR_PORT=" + common::quoted_capped(raw));
    return;
  }
  // The same range as in port_valid, but a value outside it leaves the port as the settings had it
  // instead of going back to the default.
  if (*port > 1024 && *port < 65536) {
    settings["port"] = *port;
    return;
  }
  log.log("ignoring QUILLMERE_CONNECTOR_PORT=" + common::quoted_capped(raw) + " (out of range)");
}

SettingsText parse_settings_text(std::string_view text) {
  SettingsText result;
  // Windows editors save "UTF-8 with BOM": the mark says only that the file is UTF-8, so it is skipped.
  constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  // Kept for the NUL message, whose offset counts from the start of the file: a NUL at offset 5
  // after a skipped three-byte mark is reported at 8.
  const std::size_t skipped = text.starts_with(byte_order_mark) ? byte_order_mark.size() : 0;
  text.remove_prefix(skipped);
  // The first check that matches names the reason. UTF-16 must come before the NUL check, because
  // plain letters in UTF-16 carry a NUL byte each. Nesting and member counts are measured on the
  // raw text, so the parser never builds a value beyond those limits.
  if (text.starts_with(byte_order_mark)) {
    result.problem = "two byte-order marks at the start";
  } else if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
    result.problem = "saved as UTF-16, not UTF-8";
  } else if (const auto nul = common::json_nul_at(text)) {
    result.problem = "a NUL byte at offset " + std::to_string(*nul + skipped) + ", which JSON text never holds";
  } else if (common::json_nesting_exceeds(text, MAX_SETTINGS_NESTING)) {
    result.problem = "nested deeper than " + std::to_string(MAX_SETTINGS_NESTING) + " levels";
  } else if (common::json_object_members_exceed(text, MAX_SETTINGS_MEMBERS)) {
    result.problem = "an object of more than " + std::to_string(MAX_SETTINGS_MEMBERS) + " members";
  } else {
    try {
      result.value = Json::parse(text);
    } catch (const std::exception& error) {
      result.problem = reader_problem(error);
    }
  }
  return result;
}

Json load_config(const Paths& paths, Log& log, LoadStatus* status) {
  auto report = [status](LoadStatus value) {
    if (status != nullptr) *status = value;
  };
  FileRead file = read_regular_file(paths.CONFIG_PATH, MAX_SETTINGS_BYTES);
  if (file.missing) {
    Json config = DEFAULT_CONFIG();
    // Saved before the environment's port is applied, so that an override meant for this run does
    // not end up in the file. A failed save is only logged, and the status is still created.
    save_config(paths, config, log);
    _apply_env_port(config, log);
    report(LoadStatus::created);
    return config;
  }
  std::string problem = file.problem;
  Json parsed;
  // An empty file is not a missing one: its text goes to the parser, which rejects it, so it
  // counts as unreadable and is not written over here.
  if (problem.empty()) {
    SettingsText read = parse_settings_text(file.text);
    problem = std::move(read.problem);
    parsed = std::move(read.value);
  }
  if (!problem.empty()) {
    log.log("config unreadable (" + common::log_safe(problem, common::LOG_DETAIL_MAX) + "); using defaults");
    report(LoadStatus::unreadable);
    return DEFAULT_CONFIG();
  }
  // Valid JSON that is not an object, such as [], counts as loaded and gives the defaults.
  Json config = merge_over_defaults(parsed);
  _apply_env_port(config, log);
  report(LoadStatus::loaded);
  return config;
}

std::string settings_file_text(const Json& settings, std::string_view line_end) {
  const std::string text = common::to_json_indented(settings) + "\n";
  if (line_end == "\n") return text;
  std::string converted;
  // The extra sixteenth holds the second byte of two-byte line ends when lines average 16 bytes or
  // more; with shorter lines the string simply grows.
  converted.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') {
      converted += line_end;
    } else {
      converted += c;
    }
  }
  return converted;
}

namespace {

// The file that saving writes: the settings path, or the file a link there points to. Nothing else is
// ever replaced: a link to a device, a FIFO or a folder (or to nothing) leaves everything as it is.
std::optional<fs::path> save_target(const fs::path& path, std::string& problem) {
  std::error_code failed;
  const fs::file_status own = fs::symlink_status(path, failed);
  // A missing path can come back with the error code set too, so it is told apart by its type:
  // nothing there yet means the path itself is the target.
  if (failed && own.type() != fs::file_type::not_found) {
    problem = common::error_code_text(failed);
    return std::nullopt;
  }
  if (own.type() == fs::file_type::not_found) return path;
  fs::path target = path;
  if (own.type() == fs::file_type::symlink) {
    // Resolved so that the rename replaces the file the link leads to. Renaming over the link
    // would put a plain file in its place and leave the real settings file unchanged.
    target = fs::canonical(path, failed);
    if (failed) {
      problem = "the settings path is a link to nothing";
      return std::nullopt;
    }
  }
  const fs::file_status kind = fs::status(target, failed);
  if (!failed && kind.type() == fs::file_type::regular) return target;
  problem = failed ? common::error_code_text(failed) : "not a regular file";
  return std::nullopt;
}

// Creates the new file for writing; refuses to write through anything already at its name.
std::FILE* create_fresh(const fs::path& path, std::string& problem) {
  std::error_code ignored;
  const fs::file_type stale = fs::symlink_status(path, ignored).type();
  if (stale == fs::file_type::directory) {
    problem = std::strerror(EISDIR);
    return nullptr;
  }
  // A file (or a link) left by an interrupted save: the link itself goes, never what it points to.
  if (stale != fs::file_type::not_found && stale != fs::file_type::none) fs::remove(path, ignored);
  // A failed removal shows up here, since create_new_file refuses a name still taken. errno is
  // cleared first so that an old value is not reported as the reason; if it stays 0, the problem
  // reads as EIO.
  errno = 0;
  std::FILE* file = create_new_file(common::utf8_text(path));
  if (file == nullptr) problem = std::strerror(errno != 0 ? errno : EIO);
  return file;
}

}  // namespace

void save_config(const Paths& paths, const Json& settings, Log& log) {
  // Written beside the file and renamed over it, so a failed or interrupted write never leaves the
  // user with a truncated settings file.
  std::string problem;
  const std::optional<fs::path> target = save_target(common::utf8_path(paths.CONFIG_PATH), problem);
  if (target) problem = write_refusal(common::utf8_text(*target));
  if (!target || !problem.empty()) {
    log.log("could not write config: " + common::log_safe(problem, common::LOG_DETAIL_MAX));
    return;
  }
  // The temporary file lies in the target's own folder because a rename cannot cross file systems.
  fs::path temporary = *target;
  temporary += ".tmp";
  const std::string text = settings_file_text(settings, common::native_line_end());

  std::error_code ignored;
  std::FILE* file = create_fresh(temporary, problem);
  // Remembered so that the cleanup removes only a file this call made, not a folder that
  // create_fresh refused to touch.
  bool created = file != nullptr;
  if (file != nullptr) {
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // errno is taken at once, since the flush and the close below may change it. Both still run
    // after a failed write, so the stream is closed on every path, but only the first failure sets
    // the reason.
    int saved_errno = errno;
    if (std::fflush(file) != 0 && written) {
      written = false;
      saved_errno = errno;
    }
    // Comes after fflush, which hands the stream's buffer to the system, and before the rename, so
    // that the new name does not take effect ahead of the content.
    if (written) flush_to_disk(file);
    if (std::fclose(file) != 0 && written) {
      written = false;
      saved_errno = errno;
    }
    if (!written) problem = std::strerror(saved_errno != 0 ? saved_errno : EIO);
  }
  if (problem.empty()) {
    // The renamed file would otherwise carry the fresh file's permissions, and a settings file
    // closed to other users could become readable to them. With no old file there is nothing to
    // copy.
    auto permissions = fs::status(*target, ignored).permissions();
    if (!ignored && permissions != fs::perms::unknown) fs::permissions(temporary, permissions, ignored);
    std::error_code renamed;
    fs::rename(temporary, *target, renamed);
    if (renamed) problem = common::error_code_text(renamed);
  }
  if (!problem.empty()) {
    if (created) fs::remove(temporary, ignored);
    log.log("could not write config: " + common::log_safe(problem, common::LOG_DETAIL_MAX));
  }
}

}  // namespace quillmere::settings
