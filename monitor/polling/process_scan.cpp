/*
 * Walks the numbered entries of a proc folder and tests the command name of each process, taken
 * from the parentheses in its stat line. scanProcesses owns the loop and the three-way result;
 * scanForPrintJob and scanForProcess differ only in the test they pass in. The folder set by
 * setProcRoot is held here, but the scans take theirs as an argument, so the caller has to hand it
 * over.
 */
#include "process_scan.h"

#include <QtGlobal>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <string>
#include <utility>

namespace krv::monitor {
namespace {

bool isProcessEntry(const char *name) {
    if (*name == '\0') {
        return false;
    }
    for (const char *c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return false;
        }
    }
    return true;
}

// The start of a process's stat line; the command name sits within its
// first few dozen bytes (pid, " (", at most 15 characters, ")"). Opened
// relative to the already open proc folder, which spares a path walk per
// process.
std::string firstStatLine(int procFd, const char *pid) {
    const std::string path = std::string(pid) + "/stat";
    const int fd = ::openat(procFd, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        qDebug("the pid stat file can not open!");
        return {};
    }
    // The name lies well within 128 bytes, so a single read is enough and the rest of the line is
    // left; only a read interrupted by a signal is repeated.
    char buffer[128];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) {
        return {};
    }
    std::string line(buffer, static_cast<size_t>(n));
    const size_t end = line.find('\n');
    if (end != std::string::npos) {
        line.resize(end);
    }
    return line;
}

// Whether one of the process's threads has one of the given command names.
bool hasThreadNamed(int procFd, const char *pid, std::initializer_list<std::string_view> names) {
    const std::string tasks = std::string(pid) + "/task";
    const int fd = ::openat(procFd, tasks.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // On success the directory stream takes over fd and closedir closes it; only after a failure
    // is fd still ours to close.
    DIR *dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    bool found = false;
    while (const dirent *entry = ::readdir(dir)) {
        if (!isProcessEntry(entry->d_name)) {
            continue;
        }
        const std::string line = firstStatLine(::dirfd(dir), entry->d_name);
        // command points into line, so line must stay alive until the comparison is done.
        const std::string_view command = commandNameOfStatLine(line);
        if (std::find(names.begin(), names.end(), command) != names.end()) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace

std::string_view commandNameOfStatLine(std::string_view line) {
    const size_t open = line.find('(');
    const size_t close = line.find(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return {};
    }
    // For "412 (cupsd) S 1" open is 4 and close is 10, so the five characters from position 5 are
    // returned. The result is a view into the caller's text, not a copy.
    return line.substr(open + 1, close - open - 1);
}

namespace {
std::string &procRootSetting() {
    static std::string folder = "/proc";
    return folder;
}
}  // namespace

// The pointer leads into the stored string, so fetch it again after setProcRoot, which may free
// the old text.
const char *procRoot() { return procRootSetting().c_str(); }

void setProcRoot(std::string folder) { procRootSetting() = std::move(folder); }

namespace {

// Walks the processes of procRoot until holds(procFd, pid, command name) is true.
template <typename Holds>
std::optional<bool> scanProcesses(const char *procRoot, Holds holds) {
    DIR *dir = ::opendir(procRoot);
    if (dir == nullptr) {
        return std::nullopt;
    }
    std::optional<bool> result;
    while (const dirent *entry = ::readdir(dir)) {
        if (!isProcessEntry(entry->d_name)) {
            continue;
        }
        const std::string line = firstStatLine(::dirfd(dir), entry->d_name);
        if (line.empty()) {
            continue;  // ended while we looked; the others still count
        }
        if (holds(::dirfd(dir), entry->d_name, commandNameOfStatLine(line))) {
            result = true;
            break;
        }
        result = false;
    }
    ::closedir(dir);
    return result;
}

}  // namespace

std::optional<bool> scanForPrintJob(const char *procRoot) {
    return scanProcesses(procRoot, [](int procFd, const char *pid, std::string_view command) {
        // The filter is settled by its name alone. The application can be running without a job,
        // so its threads are searched too, and the name test before it spares that second walk for
        // other processes.
        return command == kFilterProcessName ||
               (command == kAppProcessName && hasThreadNamed(procFd, pid, {kAppJobThreadName, kAppQueryThreadName}));
    });
}

std::optional<bool> scanForProcess(const char *procRoot, std::string_view name) {
    return scanProcesses(procRoot, [name](int, const char *, std::string_view command) { return command == name; });
}

}  // namespace krv::monitor
