#pragma once

#include <algorithm>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

extern char** environ;

namespace ostrevane::test {

// Every core kept busy by plain busy loops in processes of their own, for as long as it lives: the scheduler then
// hands the program under test, the X server and the window manager their turns late, as on a loaded desktop.
class BusyMachine {
public:
    BusyMachine()
    {
        const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i) {
            pid_t pid = 0;
            char sh[] = "sh";
            char dashC[] = "-c";
            char loop[] = "while :; do :; done";
            char* argv[] = {sh, dashC, loop, nullptr};
            if (posix_spawnp(&pid, "sh", nullptr, nullptr, argv, environ) == 0)
                m_pids.push_back(pid);
        }
    }
    ~BusyMachine()
    {
        for (const pid_t pid : m_pids)
            kill(pid, SIGKILL);
        for (const pid_t pid : m_pids)
            waitpid(pid, nullptr, 0);
    }
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;

private:
    std::vector<pid_t> m_pids;
};

} // namespace ostrevane::test
