// What this machine charges for the two things a thread-per-connection server does most: a system call,
// and handing work to a sleeping thread. The race prints them so that its figures can be read against
// another machine's (a virtual machine may charge several times what a desktop does).
#pragma once

namespace quillmere::bench {

struct MachineCosts {
  double system_call_us = 0;  // the cheapest call there is (getppid)
  double hand_off_us = 0;     // one thread wakes another over a pipe: write, wake-up, switch, read
};

MachineCosts measure_machine_costs();

}  // namespace quillmere::bench
