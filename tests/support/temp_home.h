#pragma once
// A temporary home folder for one test: HOME points at it while the object lives.
#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::testing_support {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path config_path() const { return path_ / ".quillmere-connector.json"; }
  std::filesystem::path log_path() const { return path_ / ".quillmere-connector.log"; }

  void write_config(const std::string& text) const;
  std::string read_config() const;
  std::string read_log() const;

 private:
  std::filesystem::path path_;
  std::optional<std::string> previous_home_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

// A new empty folder under the system's temporary folder.
std::filesystem::path make_temp_dir(const std::string& prefix);

}  // namespace quillmere::testing_support
