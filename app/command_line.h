#pragma once
// The program's entry: one-shot flags, the protocol URL, or the local link server.
#include <optional>
#include <string>
#include <vector>

namespace quillmere::app {

// The whole command line, the program's name first; gives the exit status.
int main(const std::vector<std::string>& argv);

// The protocol URL among the arguments (double quotes at either end removed), or nothing.
std::optional<std::string> find_protocol_url(const std::vector<std::string>& arguments);

}  // namespace quillmere::app
