// A private session bus and settings store, and starting programs in one.
#include "tests/app/settings_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

// Runs a private D-Bus session for tests and starts programs inside it. The constructor launches
// dbus-run-session with its own HOME, then polls a file until the shell inside has written the bus
// address there. Programs started later get an environment naming that HOME and bus; set() runs
// gconftool-2 this way, once per key. The session lives while the pipe end in keep_open_ is open,
// so the destructor closes that before it waits. An empty bus_ means the session did not come up.
extern char** environ;

namespace app_test {
namespace {

// Pointers for execvpe into strings that outlive the call.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
    // execvpe finds the end of each list by this null pointer.
    out.push_back(nullptr);
    return out;
}

// Waits for `pid` to end, killing it after `timeout`; its exit status (128 + signal when killed).
int wait_for(pid_t pid, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    int st = 0;
    for (;;) {
        // waitpid has no time limit of its own, so it is polled without blocking, every 2 ms.
        const pid_t done = waitpid(pid, &st, WNOHANG);
        if (done == pid) break;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(pid, SIGKILL);
            // Reaps the killed child, so no zombie stays behind, and fills in the status: SIGKILL
            // is 9, which gives 128 + 9 = 137 below.
            waitpid(pid, &st, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace

std::vector<std::string> session_environment(const std::string& home, const std::string& bus) {
    std::vector<std::string> out;
    for (char** var = environ; *var != nullptr; var++) {
        const std::string entry = *var;
        // The whole name is compared, so a variable such as HOMEPAGE is kept.
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "HOME" && name != "DBUS_SESSION_BUS_ADDRESS" && name != "DISPLAY" && name != "XDG_RUNTIME_DIR")
            out.push_back(entry);
    }
    out.push_back("HOME=" + home);
    if (!bus.empty()) out.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    return out;
}

pid_t start_in_environment(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                           int in_fd, int out_fd, int err_fd, bool block_stop_signals) {
    // Everything the child needs is made before fork: the test has threads.
    std::vector<char*> args = pointers(argv);
    std::vector<char*> env = pointers(environment);
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop_signals, s);
    // Blocked in this thread before fork, so the child has them blocked from
    // its first instant: a signal sent right after fork waits for its handlers.
    sigset_t before;
    if (block_stop_signals) pthread_sigmask(SIG_BLOCK, &stop_signals, &before);
    const pid_t pid = fork();
    if (pid == 0) {
        // Copies made by dup2 do not carry close-on-exec, so 0, 1 and 2 stay open in the program
        // while descriptors opened with O_CLOEXEC close.
        dup2(in_fd >= 0 ? in_fd : null_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        execvpe(args[0], args.data(), env.data());
        // Reached only when execvpe failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent; the caller sees status 127, not -1.
        _exit(127);
    }
    // The parent gets its old mask back whether or not fork succeeded.
    if (block_stop_signals) pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (null_fd >= 0) ::close(null_fd);
    return pid;
}

int run_in_environment(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    const pid_t pid = start_in_environment(argv, environment, -1, 1, 2);
    return pid < 0 ? -1 : wait_for(pid, std::chrono::seconds(60));
}

settings_session::settings_session() : home_(dir_.file("home")) {
    ::mkdir(home_.c_str(), 0700);
    const std::string address_file = dir_.file("bus");
    const int log = ::open(dir_.file("log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int keep[2];
    // Close-on-exec matters for the write end: a copy held by the child would keep cat from ever
    // seeing the end of its input.
    if (log < 0 || pipe2(keep, O_CLOEXEC) != 0) {
        if (log >= 0) ::close(log);
        return;
    }
    // The session's own program writes the bus address and then waits for the end of its input.
    pid_ = start_in_environment({"dbus-run-session", "--", "/bin/sh", "-c",
                                 "echo \"$DBUS_SESSION_BUS_ADDRESS\" > \"$0\"; exec cat > /dev/null", address_file},
                                session_environment(home_, ""), keep[0], log, log);
    ::close(keep[0]);
    ::close(log);
    keep_open_ = keep[1];
    if (pid_ < 0) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        const std::string text = ravlo_test::read_file(address_file);
        // The shell creates the file empty before echo fills it, so only a final newline proves
        // that the address is complete. A lone newline means an empty address, and bus_ stays
        // empty.
        if (!text.empty() && text.back() == '\n') {
            if (text.size() > 1) bus_ = text.substr(0, text.size() - 1);
            return;
        }
        // The session ended early and is now reaped; clearing pid_ keeps the destructor from
        // waiting for a process id that may since belong to another process.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

settings_session::~settings_session() {
    // Must come before the wait: cat then reads the end of its input and exits, which lets
    // dbus-run-session finish instead of being killed after 20 seconds.
    if (keep_open_ >= 0) ::close(keep_open_);
    if (pid_ > 0) wait_for(pid_, std::chrono::seconds(20));
}

std::string settings_session::log() const { return ravlo_test::read_file(dir_.file("log")); }

bool settings_session::set(const settings& s) const {
    if (!ok()) return false;
    const auto env = session_environment(home_, bus_);
    // A failed key turns the result false, but the remaining keys are still written.
    bool all = true;
    for (const auto& [key, value] : s.ints)
        all &= run_in_environment({"gconftool-2", "--type", "int", "--set", key, std::to_string(value)}, env) == 0;
    for (const auto& [key, value] : s.strings)
        all &= run_in_environment({"gconftool-2", "--type", "string", "--set", key, value}, env) == 0;
    return all;
}

std::vector<pid_t> processes_with_home(const std::string& home) {
    std::vector<pid_t> left;
    const std::string wanted = "HOME=" + home;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return left;
    while (dirent* entry = readdir(proc)) {
        // Entries of /proc that are not processes, such as "meminfo", convert to 0 and are
        // skipped.
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        const std::string stat = ravlo_test::read_file(base + "/stat");
        // The state letter follows the program name, which stands in parentheses and may contain
        // some itself, so the last one is sought: in "12 (a) b) S" the state is S. A process
        // already gone reads as empty and is skipped.
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
        std::ifstream environ(base + "/environ", std::ios::binary);
        for (std::string var; std::getline(environ, var, '\0');)
            if (var == wanted) {
                left.push_back(pid);
                break;
            }
    }
    closedir(proc);
    return left;
}

}  // namespace app_test
