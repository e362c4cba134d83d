#include "platform/ProcessesBelow.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace ostrevane {

namespace {

// Bounds on one look: the processes below xdg-open (xdg-open's own tree is a few dozen at most), the threads
// of one process whose children are listed, the bytes of one such list, and the open files of one process
// gone through for the pipes it reads.
constexpr int kMostProcesses = 256;
constexpr int kMostThreads = 64;
constexpr int kChildrenBytes = 4096;
constexpr int kMostFiles = 64;
// Where the kernel does not list a process' children (built without CONFIG_PROC_CHILDREN), the parents are
// read from the whole process table instead, up to this many processes, still off the event loop.
constexpr int kMostScanned = 65536;

// The kernel's mark on a thread that has begun to end (PF_EXITING in its flags): it is set before the
// thread's files are closed, so a thread without it had its files when they were gone through.
constexpr qulonglong kExitingFlag = 0x4;

// One process of the table in /proc (or one thread of a process): its name, its parent, when it started, in
// clock ticks after boot, and whether it has ended or is ending.
struct ProcessEntry {
    pid_t pid = 0;
    QByteArray name;
    pid_t parent = 0;
    qulonglong startTicks = 0;
    bool ending = false; // ended and not yet reaped (state Z), or dead (X), or on its way there
    bool asleep = false; // waiting for something other than a CPU (S, D): not running, nor ready to
};

// Reads a stat line of /proc: "pid (name) state ppid ... flags ... starttime ...". The name is whatever the
// process was started as, spaces, parentheses and line breaks included, so it runs to the last ')' and the
// fields are counted from there. A process that ends meanwhile has no entry.
std::optional<ProcessEntry> readStatLine(pid_t pid, const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // The line is a name of at most 64 bytes and some fifty numbers: 4 KiB hold it, and what else there is
    // need not be read.
    char buffer[4096];
    const ssize_t size = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (size <= 0)
        return std::nullopt;
    const QByteArray line(buffer, size);
    const qsizetype nameStart = line.indexOf('(');
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameStart < 0 || nameEnd < nameStart)
        return std::nullopt;
    // After the name: state (field 3 of the line), ppid (4), ... flags (9), ... starttime (22).
    const QList<QByteArray> fields = line.mid(nameEnd + 1).simplified().split(' ');
    constexpr qsizetype kState = 3 - 3;
    constexpr qsizetype kParent = 4 - 3;
    constexpr qsizetype kFlags = 9 - 3;
    constexpr qsizetype kStart = 22 - 3;
    if (fields.size() <= kStart || fields[kState].size() != 1)
        return std::nullopt;
    bool parentOk = false;
    bool flagsOk = false;
    bool startOk = false;
    const char state = fields[kState].front();
    const qulonglong flags = fields[kFlags].toULongLong(&flagsOk);
    // Z: ended, waiting for its parent to reap it; X (x before Linux 3.14): dead.
    const bool ended = state == 'Z' || state == 'X' || state == 'x';
    ProcessEntry entry{pid, line.mid(nameStart + 1, nameEnd - nameStart - 1), pid_t(fields[kParent].toInt(&parentOk)),
                       fields[kStart].toULongLong(&startOk), ended || (flags & kExitingFlag) != 0,
                       state == 'S' || state == 'D'};
    if (!parentOk || !flagsOk || !startOk)
        return std::nullopt;
    return entry;
}

// The entry of a process, from its first thread's line.
std::optional<ProcessEntry> readProcessEntry(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    return readStatLine(pid, path);
}

// Seconds since boot, the clock that the processes' start times count in.
std::optional<double> secondsSinceBoot()
{
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!uptime.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const double seconds = uptime.read(64).split(' ').value(0).toDouble(&ok);
    return ok ? std::optional<double>(seconds) : std::nullopt;
}

// How long a thread has waited for a CPU while it could have run, in nanoseconds: the second field of its
// schedstat file (its time on a run queue). None where the kernel keeps no such count.
std::optional<qulonglong> nanosecondsWaitedForCpu(const char* schedstatPath)
{
    const int fd = ::open(schedstatPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buffer[128];
    const ssize_t size = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (size <= 0)
        return std::nullopt;
    const QList<QByteArray> fields = QByteArray(buffer, size).simplified().split(' ');
    bool ok = false;
    const qulonglong waited = fields.value(1).toULongLong(&ok);
    return ok ? std::optional<qulonglong>(waited) : std::nullopt;
}

// A thread of a process that still runs: its first thread while that runs, else another one.
struct RunningThread {
    bool asleep = false;          // waiting for something other than a CPU
    qulonglong waitedForCpuNs = 0; // all its waits for a CPU so far, where it sleeps
};

// Whether the process that started at `startTicks` still runs, and a thread of it that does: a process whose
// first thread has ended runs on while one of its other threads does. One that has ended (or is ending)
// holds no files, so what they said of it is nothing to go by. A process with more threads than are looked
// at is taken to run, as one that sleeps. The kernel adds a wait for a CPU to a thread's count once the wait
// is over, so the count is read after the thread was seen asleep; both are read before the process is seen
// to be the same once more, so that they are its own.
std::optional<RunningThread> runningThread(pid_t pid, qulonglong startTicks)
{
    const std::optional<ProcessEntry> entry = readProcessEntry(pid);
    if (!entry || entry->startTicks != startTicks)
        return std::nullopt;
    std::optional<RunningThread> running;
    const auto take = [&running, pid](const ProcessEntry& thread, const char* taskId) {
        char schedstat[96];
        std::snprintf(schedstat, sizeof schedstat, "/proc/%d/task/%.16s/schedstat", int(pid), taskId);
        running = RunningThread{thread.asleep, nanosecondsWaitedForCpu(schedstat).value_or(0)};
    };
    if (!entry->ending) {
        char own[16];
        std::snprintf(own, sizeof own, "%d", int(pid));
        take(*entry, own);
    } else {
        char path[96];
        std::snprintf(path, sizeof path, "/proc/%d/task", int(pid));
        DIR* tasks = ::opendir(path);
        if (!tasks)
            return std::nullopt;
        int threads = 0;
        while (const dirent* task = ::readdir(tasks)) {
            if (task->d_name[0] < '0' || task->d_name[0] > '9')
                continue;
            if (++threads > kMostThreads) {
                running = RunningThread{true, 0};
                break;
            }
            char stat[96];
            std::snprintf(stat, sizeof stat, "/proc/%d/task/%.16s/stat", int(pid), task->d_name);
            if (const std::optional<ProcessEntry> thread = readStatLine(pid, stat); thread && !thread->ending) {
                take(*thread, task->d_name);
                break;
            }
        }
        ::closedir(tasks);
    }
    // Were it another process now, its threads are not the ones asked about.
    const std::optional<ProcessEntry> after = readProcessEntry(pid);
    if (!after || after->startTicks != startTicks)
        return std::nullopt;
    return running;
}

} // namespace

std::vector<pid_t> parseChildrenList(const char* text, std::size_t size, bool cutShort, std::size_t most)
{
    std::vector<pid_t> pids;
    std::size_t at = 0;
    while (at < size && pids.size() < most) {
        while (at < size && text[at] == ' ')
            ++at;
        long value = 0;
        const std::size_t from = at;
        while (at < size && text[at] >= '0' && text[at] <= '9' && value <= 0x3fffffff)
            value = value * 10 + (text[at++] - '0');
        if (at == from)
            break; // not a number: the rest is not a list the kernel wrote
        if (at == size && cutShort)
            break;
        if (at < size && text[at] != ' ' && text[at] != '\n')
            break;
        if (value > 0 && value <= 0x3fffffff)
            pids.push_back(pid_t(value));
    }
    return pids;
}

namespace {

// Whether the kernel lists each thread's children in /proc/<pid>/task/<tid>/children.
bool kernelListsChildren()
{
    static const bool lists = [] {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/task/%d/children", int(::getpid()), int(::getpid()));
        return ::access(path, R_OK) == 0;
    }();
    return lists;
}

// The children of `pid` the kernel lists for its threads, at most `most` of them.
std::vector<pid_t> listedChildren(pid_t pid, std::size_t most)
{
    std::vector<pid_t> children;
    char path[96];
    std::snprintf(path, sizeof path, "/proc/%d/task", int(pid));
    DIR* tasks = ::opendir(path);
    if (!tasks)
        return children;
    int threads = 0;
    while (const dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] < '0' || task->d_name[0] > '9')
            continue;
        if (++threads > kMostThreads || children.size() >= most)
            break;
        char list[96];
        std::snprintf(list, sizeof list, "/proc/%d/task/%.16s/children", int(pid), task->d_name);
        const int fd = ::open(list, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buffer[kChildrenBytes];
        std::size_t size = 0;
        for (ssize_t got = 1; got > 0 && size < sizeof buffer; size += std::size_t(got)) {
            got = ::read(fd, buffer + size, sizeof buffer - size);
            if (got < 0)
                got = 0;
        }
        ::close(fd);
        for (const pid_t child : parseChildrenList(buffer, size, size == sizeof buffer, most - children.size()))
            children.push_back(child);
    }
    ::closedir(tasks);
    return children;
}

// Parent to children, read from the whole process table, for a kernel that lists no children itself.
std::multimap<pid_t, pid_t> scannedChildren()
{
    std::multimap<pid_t, pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return children;
    int scanned = 0;
    while (const dirent* item = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(item->d_name, &end, 10);
        if (pid <= 0 || !end || *end != '\0')
            continue;
        if (++scanned > kMostScanned)
            break;
        if (const std::optional<ProcessEntry> entry = readProcessEntry(pid_t(pid)))
            children.emplace(entry->parent, entry->pid);
    }
    ::closedir(proc);
    return children;
}

// A pipe or other file, as the kernel names it.
using FileKey = std::pair<dev_t, ino_t>;

// A standard stream of a process: closed, or the file it is and whether that is a pipe.
struct Stream {
    bool open = false;
    bool pipe = false;
    FileKey file{};
};

// One process below xdg-open, with what tells a viewer from a look-up.
struct Member {
    explicit Member(ProcessEntry e) : entry(std::move(e)) {}
    ProcessEntry entry;
    bool filesRead = false; // its open files could be gone through (it is still there, and ours to look at)
    std::optional<RunningThread> ranOn; // it still ran after they were: they are the files of a running process
    Stream input;
    Stream output;
    Stream errors;
    std::set<FileKey> pipesRead; // the pipes it holds open for reading
};

// Goes through the first `kMostFiles` open files of `member`: its standard streams, and the pipes it reads. A
// link in /proc/<pid>/fd carries the file's mode of opening in its own permissions.
void readFiles(Member& member)
{
    char path[96];
    std::snprintf(path, sizeof path, "/proc/%d/fd", int(member.entry.pid));
    DIR* files = ::opendir(path);
    if (!files)
        return;
    int seen = 0;
    while (const dirent* file = ::readdir(files)) {
        if (file->d_name[0] < '0' || file->d_name[0] > '9')
            continue;
        if (++seen > kMostFiles)
            break;
        char link[128];
        std::snprintf(link, sizeof link, "/proc/%d/fd/%.16s", int(member.entry.pid), file->d_name);
        struct stat target {};
        struct stat opened {};
        if (::stat(link, &target) != 0 || ::lstat(link, &opened) != 0)
            continue;
        const Stream stream{true, S_ISFIFO(target.st_mode), {target.st_dev, target.st_ino}};
        if (std::strcmp(file->d_name, "0") == 0)
            member.input = stream;
        else if (std::strcmp(file->d_name, "1") == 0)
            member.output = stream;
        else if (std::strcmp(file->d_name, "2") == 0)
            member.errors = stream;
        if (stream.pipe && (opened.st_mode & S_IRUSR))
            member.pipesRead.insert(stream.file);
    }
    ::closedir(files);
    member.filesRead = true;
}

} // namespace

ProgramLook lookForProgramBelow(pid_t root, qulonglong rootStart, std::chrono::milliseconds age,
                                ChildrenFrom children)
{
    ProgramLook result;
    const std::optional<ProcessEntry> top = readProcessEntry(root);
    if (!top || top->startTicks != rootStart)
        return result;
    const bool listed = children == ChildrenFrom::Kernel ||
                        (children == ChildrenFrom::KernelWhereListed && kernelListsChildren());
    const std::multimap<pid_t, pid_t> scanned = listed ? std::multimap<pid_t, pid_t>{} : scannedChildren();
    std::vector<Member> members;
    members.emplace_back(*top);
    std::set<pid_t> seen{root};
    for (std::size_t next = 0; next < members.size() && members.size() < std::size_t(kMostProcesses); ++next) {
        const pid_t parent = members[next].entry.pid;
        std::vector<pid_t> below;
        if (listed) {
            below = listedChildren(parent, std::size_t(kMostProcesses) - members.size());
        } else {
            const auto [from, to] = scanned.equal_range(parent);
            for (auto it = from; it != to && below.size() < std::size_t(kMostProcesses); ++it)
                below.push_back(it->second);
        }
        for (const pid_t child : below) {
            if (members.size() >= std::size_t(kMostProcesses))
                break;
            if (!seen.insert(child).second)
                continue;
            std::optional<ProcessEntry> entry = readProcessEntry(child);
            if (entry && entry->parent == parent)
                members.emplace_back(std::move(*entry));
        }
    }
    for (Member& member : members) {
        readFiles(member);
        if (member.filesRead)
            member.ranOn = runningThread(member.entry.pid, member.entry.startTicks);
    }
    // Were it another process now, what was read is not below the one asked about.
    const std::optional<ProcessEntry> after = readProcessEntry(root);
    if (!after || after->startTicks != rootStart)
        return result;
    result.stillThere = true;

    // The look-ups: whatever writes into a pipe that the root reads, or that a look-up reads, and so on.
    std::set<FileKey> readByLookUps = members.front().pipesRead;
    std::vector<bool> lookUp(members.size(), false);
    for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t i = 1; i < members.size(); ++i) {
            const Stream& output = members[i].output;
            if (!lookUp[i] && output.pipe && readByLookUps.count(output.file)) {
                lookUp[i] = true;
                readByLookUps.insert(members[i].pipesRead.begin(), members[i].pipesRead.end());
                grew = true;
            }
        }
    }
    const std::optional<double> now = secondsSinceBoot();
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!now || ticksPerSecond <= 0)
        return result;
    const Member& rootMember = members.front();
    const auto rootWrites = [&rootMember](const Stream& stream) {
        return (rootMember.output.pipe && rootMember.output.file == stream.file) ||
               (rootMember.errors.pipe && rootMember.errors.file == stream.file);
    };
    std::set<FileKey> readBelow;
    for (const Member& member : members)
        readBelow.insert(member.pipesRead.begin(), member.pipesRead.end());
    for (std::size_t i = 1; i < members.size(); ++i) {
        const Member& member = members[i];
        // A filter reads a pipe that is not the root's own input.
        const bool filter = member.input.pipe && !(rootMember.input.pipe && rootMember.input.file == member.input.file);
        // A pipe that none of them reads and that is not where the root writes was made for a look-up whose
        // reader came after the processes were listed (a shell starts a pipeline's processes one after the
        // other, and closes its own end of the pipe once it has): what it is shows at a later look.
        const bool readerUnseen =
            member.output.pipe && !rootWrites(member.output) && !readBelow.count(member.output.file);
        // One that has ended shows nothing: a look-up whose parent has yet to reap it holds no pipe any more.
        // One that runs, or waits for a CPU, is told at a later look, once it sleeps: a viewer showing the file
        // waits for the user.
        if (lookUp[i] || filter || readerUnseen || !member.ranOn || !member.ranOn->asleep)
            continue;
        // Its time since it started, less what it spent waiting for a CPU: on a busy machine a look-up whose
        // output is sent away (xdg-open's tests of the desktop, such as `xprop -root | grep ... >/dev/null`) can
        // wait that long for its turn.
        const double ranFor = *now - double(member.entry.startTicks) / double(ticksPerSecond) -
                              double(member.ranOn->waitedForCpuNs) / 1e9;
        if (ranFor * 1000.0 >= double(age.count())) {
            result.shownBy = QString::fromLocal8Bit(member.entry.name);
            break;
        }
    }
    return result;
}


std::optional<qulonglong> processStart(pid_t pid)
{
    if (const std::optional<ProcessEntry> entry = readProcessEntry(pid))
        return entry->startTicks;
    return std::nullopt;
}

} // namespace ostrevane
