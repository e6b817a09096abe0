#include <string>
#include <vector>

#include "app/command_line.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  return quillmere::app::main(arguments);
}
