#pragma once
// The lock that every connector process of one user takes around its typing: each link is a process of
// its own, and the server is another, so a lock inside one process cannot keep their keys apart. On
// Linux and macOS an advisory lock on a file beside the settings file, on Windows a named mutex in the
// session's namespace; each system's file makes it, and the waiting logic above it is the same everywhere.
#include <chrono>
#include <memory>
#include <string>

#include "settings/paths.h"

namespace quillmere::send {

struct SessionLockTry {
  enum class Outcome {
    taken,     // this dispatch holds the lock until release()
    busy,      // another process held it for the whole wait
    unusable,  // the lock cannot be made here (detail says why)
  };
  Outcome outcome = Outcome::unusable;
  std::string detail;  // for unusable: the system's description of the problem
};

class SessionLock {
 public:
  virtual ~SessionLock() = default;

  // Takes the lock, waiting for it at most `wait` (zero: one try). Never waits longer.
  virtual SessionLockTry try_take(std::chrono::milliseconds wait) = 0;
  // Lets go of a lock that try_take gave; called on the thread that took it.
  virtual void release() = 0;
  // What the log names: the lock file's path, or the mutex's name.
  virtual std::string name() const = 0;
};

// The lock file's path: beside the settings file, in the user's home folder.
std::string session_lock_path(const settings::Paths& paths);

// This system's lock for the user whose files `paths` names.
std::unique_ptr<SessionLock> native_session_lock(const settings::Paths& paths);

}  // namespace quillmere::send
