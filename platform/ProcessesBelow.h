#pragma once

#include <QString>

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include <sys/types.h>

namespace ostrevane {

// What a program such as xdg-open runs below it, read from /proc: which of those processes are its look-ups
// and which one is a program it ran for a file. The processes are other programs' and may end, or be named
// anything, at any time: every read is bounded and a process that is gone is left out.

// When a process started, in clock ticks after boot; none when it is gone. It tells a process from a later
// one given the same id.
std::optional<qulonglong> processStart(pid_t pid);

// What a look below a process found: whether it was still the process that started at the time given (its id
// not taken by another since), and the name of a program it ran that has been running for the age asked.
struct ProgramLook {
    bool stillThere = false;
    std::optional<QString> shownBy;
};

// Looks at the processes below `root` (its children, theirs and so on, as the kernel lists them; each one's
// parent is read again, so that an id taken by another process meanwhile is not followed) for a program that
// has run for `age`: its start after boot set against the time since boot, as ps reckons a process' age, less
// the time it waited for a CPU.
// `root` reads what each of its look-ups writes through a pipe of its own, and a look-up that runs more of
// them, or a filter it pipes one into, reads theirs the same way: a process whose standard output is a pipe
// that `root` or one of its look-ups reads is a look-up, and one that reads a pipe that is not `root`'s own
// input is a filter. Whatever else runs below it writes where a program shown a file does: to `root`'s
// output, or wherever a launcher script sent it (/dev/null, a file, a terminal). One that writes into a pipe
// that none of them reads, and that `root` does not write into either, is a look-up whose reader was not yet
// there when the processes were listed. A process that has ended (one its parent has yet to reap holds no
// files at all) is none of these. `rootStart` is when `root` started (processStart). Bounded in every count,
// it can still take a while on a busy machine: it is meant for a thread other than the event loop's.
// The kernel lists each process' children unless it was built without CONFIG_PROC_CHILDREN; then the
// parents are read from the whole process table, up to a bound. `children` chooses, for tests of both.
enum class ChildrenFrom { Kernel, ProcessTable, KernelWhereListed };
ProgramLook lookForProgramBelow(pid_t root, qulonglong rootStart, std::chrono::milliseconds age,
                                ChildrenFrom children = ChildrenFrom::KernelWhereListed);

// The process ids in the text of a children list ("12 345 6789 "), up to `most`. A list cut short by the bytes
// read (`cutShort`) ends in a number that may be cut too: it is left out, as is whatever follows text that is
// not such a list.
std::vector<pid_t> parseChildrenList(const char* text, std::size_t size, bool cutShort, std::size_t most);

} // namespace ostrevane
