#include <windows.h>

#include <system_error>

#include "send/session_lock.h"

namespace quillmere::send {
namespace {

// "Local\": the namespace of the user's session, which every connector process of that user shares.
constexpr wchar_t MUTEX_NAME[] = L"Local\\quillmere-connector-typing";

std::string windows_error_text(DWORD error) {
  return std::system_category().message(static_cast<int>(error));
}

// A named mutex, opened for each typing and closed after it. Windows gives a mutex whose holder ended
// without releasing it to the next waiter (WAIT_ABANDONED): a crashed link never blocks the others.
class MutexSessionLock final : public SessionLock {
 public:
  ~MutexSessionLock() override { release(); }

  SessionLockTry try_take(std::chrono::milliseconds wait) override {
    if (mutex_ == nullptr) {
      mutex_ = CreateMutexW(nullptr, FALSE, MUTEX_NAME);
      if (mutex_ == nullptr) return {SessionLockTry::Outcome::unusable, windows_error_text(GetLastError())};
    }
    const DWORD waited = WaitForSingleObject(mutex_, static_cast<DWORD>(wait.count()));
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
      held_ = true;
      return {SessionLockTry::Outcome::taken, {}};
    }
    const DWORD error = GetLastError();
    close_mutex();
    if (waited == WAIT_TIMEOUT) return {SessionLockTry::Outcome::busy, {}};
    return {SessionLockTry::Outcome::unusable, windows_error_text(error)};
  }

  void release() override {
    if (held_) ReleaseMutex(mutex_);
    held_ = false;
    close_mutex();
  }

  std::string name() const override { return "Local\\quillmere-connector-typing"; }

 private:
  void close_mutex() {
    if (mutex_ != nullptr) CloseHandle(mutex_);
    mutex_ = nullptr;
  }

  HANDLE mutex_ = nullptr;
  bool held_ = false;
};

}  // namespace

std::unique_ptr<SessionLock> native_session_lock(const settings::Paths& /*paths*/) {
  return std::make_unique<MutexSessionLock>();
}

}  // namespace quillmere::send
