#pragma once
#include <stdexcept>
#include <string>

namespace quillmere::typing {

// What every typing backend gives: reason is empty on success, otherwise one reason code.
struct TypeResult {
  bool ok = false;
  std::string reason;
};

// Raised by a backend when it cannot do its work at all (a tool that cannot be started); the caller
// that runs the backend turns it into "typing_failed".
class BackendError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quillmere::typing
