#pragma once
// A program run with a terminal (a pseudo-terminal) as its standard input, output and error, as when a
// user starts it from a terminal window; what it wrote to the terminal is read back.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace quillmere::testing_support {

struct TerminalRun {
  std::optional<int> exit_status;  // nothing when it did not end within the limit (it is then killed)
  std::string output;              // the bytes the terminal received, as they came
};

// Keys typed into the terminal once it shows a prompt, as a user would answer it.
struct TerminalAnswer {
  std::string prompt;  // text the terminal must have shown (escape sequences aside)
  std::string keys;    // "\r" for Enter
};

// Starts argv (a path) in a session of its own whose controlling terminal is a new pseudo-terminal, reads
// the terminal until the program ends, and answers its prompt when one is given. At the limit the program
// is killed.
TerminalRun run_in_terminal(const std::vector<std::string>& argv, const EnvChanges& env,
                            const std::optional<TerminalAnswer>& answer, std::chrono::milliseconds limit);

// The text of a terminal's output: escape sequences and carriage returns removed, a cursor move forward
// taken as blanks.
std::string terminal_text(const std::string& output);

}  // namespace quillmere::testing_support
