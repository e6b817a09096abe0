/*
 * Points HOME at a fresh folder while an object lives, then restores the old value and deletes the
 * folder. HOME belongs to the whole process, so overlapping homes must end in reverse order of
 * creation.
 */
#include "support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillmere::testing_support {

std::filesystem::path make_temp_dir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so pattern then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// A file that cannot be opened reads as empty text.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

TempHome::TempHome() : path_(make_temp_dir("quillmere-home")) {
  if (const char* home = std::getenv("HOME")) previous_home_ = home;
  ::setenv("HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
  if (previous_home_) {
    ::setenv("HOME", previous_home_->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempHome::write_config(const std::string& text) const { write_file(config_path(), text); }
std::string TempHome::read_config() const { return read_file(config_path()); }
std::string TempHome::read_log() const { return read_file(log_path()); }

}  // namespace quillmere::testing_support
