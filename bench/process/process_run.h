// One run of a program as a whole process, and what it cost: wall time,
// processor time (user and system) and peak resident memory, as the kernel
// counts them for the child (wait4).
#pragma once

#include <string>
#include <vector>

namespace process_bench {

struct run_cost {
    double wall = 0, cpu = 0;
    long peak_kib = 0;
    int status = -1;  // exit status, 128 + signal, or -1 when it could not be run
};

// Runs `argv` with its standard output (and, with `quiet_errors`, its
// standard error) to /dev/null and returns its costs.
run_cost run_program(const std::vector<std::string>& argv, bool quiet_errors = false);

}  // namespace process_bench
