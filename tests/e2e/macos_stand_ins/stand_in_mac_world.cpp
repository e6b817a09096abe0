/*
 * Works out which applications run and which one is in front, from two files and a list of dated
 * front requests. live() computes this afresh; appkit_view() returns that result directly or, in
 * the frozen mode, a snapshot that main_turn_begin() and main_turn_end() renew. The public
 * functions that touch the shared state take the lock, and live() and notice_front_file() rely on
 * their caller holding it.
 */
#include "stand_in_mac_world.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>


namespace quillmere_stand_in {
namespace {

namespace fs = std::filesystem;
using Clock = fs::file_time_type::clock;

struct FrontRequest {
  std::string name;
  Clock::time_point due;
};

std::mutex lock;
std::vector<FrontRequest> requests;  // in the order asked
std::optional<std::pair<fs::file_time_type, std::string>> front_file_seen;
bool snapshot_taken = false;
bool in_main_turn = false;
AppsView snapshot;

std::string folder() {
  const char* value = std::getenv("QUILLMERE_STAND_IN_DIR");
  return value != nullptr ? value : "";
}

bool frozen_without_run_loop() {
  const char* value = std::getenv("QUILLMERE_STAND_IN_RUN_LOOP");
  return value != nullptr && std::strcmp(value, "main") == 0;
}

std::chrono::milliseconds front_delay() {
  const char* value = std::getenv("QUILLMERE_STAND_IN_FRONT_DELAY_MS");
  return std::chrono::milliseconds(value != nullptr ? std::atoi(value) : 0);
}

std::vector<std::string> running_now() {
  std::ifstream file(folder() + "/running");
  if (!file) return {"Finder", "TradingView"};
  std::vector<std::string> names;
  // A file without names means that nothing runs, whereas a missing file gives the two defaults.
  for (std::string line; std::getline(file, line);) {
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

// A new write of the file "front" is a request, dated by the write.
void notice_front_file() {
  const fs::path path = folder() + "/front";
  std::error_code failed;
  const fs::file_time_type written = fs::last_write_time(path, failed);
  if (failed) return;
  std::ifstream file(path);
  std::string name;
  std::getline(file, name);
  // Without this check each look would append the same write again, and it would override a later
  // ask_front().
  if (front_file_seen && front_file_seen->first == written && front_file_seen->second == name) return;
  front_file_seen.emplace(written, name);
  requests.push_back({name, written + front_delay()});
}

AppsView live() {
  notice_front_file();
  AppsView view{running_now(), "Finder"};
  const auto now = Clock::now();
  // The last due request in the list wins: with a delay of 50 ms, requests made at 0 and 30 ms put
  // the first in front from 50 ms and the second from 80 ms.
  for (const FrontRequest& request : requests) {
    if (request.due <= now) view.front = request.name;
  }
  return view;
}

}  // namespace

AppsView appkit_view() {
  std::lock_guard<std::mutex> hold(lock);
  if (!frozen_without_run_loop()) return live();
  if (!snapshot_taken || in_main_turn) {
    snapshot = live();
    snapshot_taken = true;
  }
  return snapshot;
}

void ask_front(const std::string& name) {
  std::lock_guard<std::mutex> hold(lock);
  requests.push_back({name, Clock::now() + front_delay()});
}

// On Linux the main thread's id equals the process id.
bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

void main_turn_begin() {
  std::lock_guard<std::mutex> hold(lock);
  in_main_turn = true;
  snapshot = live();
  snapshot_taken = true;
}

void main_turn_end() {
  std::lock_guard<std::mutex> hold(lock);
  // Picks up what changed while the turn waited; in the frozen mode, questions see this state
  // until the next turn.
  snapshot = live();
  in_main_turn = false;
}

}  // namespace quillmere_stand_in
