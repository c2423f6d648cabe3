/*
 * Finds processes through Linux's /proc and measures what they use. A table of the processes is
 * read first, and ancestry is then followed inside that copy, without going back to /proc. The
 * search for web processes combines the two, while the memory query reads /proc afresh for one
 * process. Processes can end while this runs, so entries that can no longer be read are passed
 * over.
 */
#include "support/processes.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace sorvel::test {

std::map<pid_t, ProcessInfo> process_table()
{
    std::map<pid_t, ProcessInfo> all;
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        // pid (comm) state ppid ...; comm may hold spaces and parentheses.
        auto open = std::string::npos, close = std::string::npos;
        // The last ')' ends the name: "7 (a) b) S 1" gives the name "a) b", and the rest starts at
        // "S".
        if (!std::getline(in, stat) || (open = stat.find('(')) == std::string::npos ||
            (close = stat.rfind(')')) == std::string::npos || close + 2 > stat.size())
            continue;
        ProcessInfo info;
        info.name = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 2));
        rest >> info.state >> info.parent;
        std::string skip;
        // Fields 5 to 13 are skipped because user and system time are fields 14 and 15.
        for (int field = 5; field <= 13; ++field)
            rest >> skip;
        long user = 0, system = 0;
        rest >> user >> system;
        info.cpu_ticks = user + system;
        all.emplace(std::stoi(name), std::move(info));
    }
    return all;
}

bool descends_from(std::map<pid_t, ProcessInfo> const& table, pid_t pid, pid_t ancestor)
{
    // The bound of 16 steps ends the walk even if the table held a loop of parents.
    for (int depth = 0; depth < 16 && pid > 1; ++depth) {
        auto it = table.find(pid);
        if (it == table.end())
            return false;
        pid = it->second.parent;
        if (pid == ancestor)
            return true;
    }
    return false;
}

std::set<pid_t> web_processes_below(pid_t root)
{
    auto all = process_table();
    std::set<pid_t> found;
    // Linux cuts process names to 15 characters, hence the prefix without its last letter; zombies
    // (Z) no longer run.
    for (auto const& [pid, info] : all)
        if (info.state != 'Z' && info.name.starts_with("WebKitWebProces") && descends_from(all, pid, root))
            found.insert(pid);
    return found;
}

long resident_kib(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return 0;
}

}  // namespace sorvel::test
