#pragma once
// Paths travel through the program as UTF-8 text. These turn such a text into the system's path type and
// back without a detour through a narrow code page, so a home folder with characters outside ASCII works
// on Windows as well as elsewhere.
#include <filesystem>
#include <string>
#include <string_view>

namespace quillmere::common {

std::filesystem::path utf8_path(std::string_view text);
std::string utf8_text(const std::filesystem::path& path);

}  // namespace quillmere::common
