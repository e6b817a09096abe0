// What this machine charges for the two things a thread-per-connection server does most, a system call
// and handing work to a sleeping thread, and for the connector's own per-line cost: a log line appended
// to a file opened and closed for it. The race prints them so that its figures can be read against
// another machine's (a virtual machine may charge several times what a desktop does).
#pragma once

#include <string>

namespace quillmere::bench {

struct MachineCosts {
  double system_call_us = 0;  // the cheapest call there is (getppid)
  double hand_off_us = 0;     // one thread wakes another over a pipe: write, wake-up, switch, read
  double log_line_us = 0;     // open for appending, write one line, close: in the folder given
};

// folder: where the servers' log files go, so that the file line is measured on their file system.
MachineCosts measure_machine_costs(const std::string& folder);

}  // namespace quillmere::bench
