#pragma once
// The machine's process table as /proc shows it, for tests that look at the
// engine's web processes (which the sandbox starts below bubblewrap).

#include <map>
#include <set>
#include <string>
#include <sys/types.h>

namespace sorvel::test {

struct ProcessInfo {
    std::string name;
    pid_t parent = 0;
    char state = 0;
    long cpu_ticks = 0;  // user and system time
};

std::map<pid_t, ProcessInfo> process_table();
// True when `ancestor` is a parent of `pid` at any depth in `table`.
bool descends_from(std::map<pid_t, ProcessInfo> const& table, pid_t pid, pid_t ancestor);
// The live engine web processes below `root`, at any depth.
std::set<pid_t> web_processes_below(pid_t root);
// The process's resident memory in KiB, 0 when it is gone.
long resident_kib(pid_t pid);

}  // namespace sorvel::test
