/*
 * Runs a program in a child process and collects its output and exit code. Starting forks the
 * child with its output on a pipe, a pseudo-terminal or a named file, and returns the process id
 * with the descriptor to read. Finishing drains that descriptor until end or deadline, closes it
 * and then reaps the child, so it is called once per started program.
 */
#include "process.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace
{

[[noreturn]] void ExecInChild(const std::string &file, const std::vector<std::string> &argv,
                              const std::string &cwd, const StartOptions &o)
{
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    if (!o.stdoutPath.empty()) {
        const int f = open(o.stdoutPath.c_str(), O_WRONLY);
        dup2(f, 1);
    }
    if (o.nonBlocking) {
        // Set after the redirection, so the flag lands on the output the program will really use.
        fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
    }
    if (chdir(cwd.c_str()) != 0) {
        _exit(126);
    }
    for (const std::string &e : o.env) {
        // putenv keeps the pointer instead of copying; the strings stay alive until exec replaces
        // the process.
        putenv(const_cast<char *>(e.c_str()));
    }
    std::vector<char *> items;
    for (const std::string &s : argv) {
        items.push_back(const_cast<char *>(s.c_str()));
    }
    items.push_back(nullptr);
    execvp(file.c_str(), items.data());
    // Reached only when exec failed. _exit skips the exit handlers and buffered output inherited
    // from the parent.
    _exit(127);
}

} // namespace

Started StartProgram(const std::string &file, const std::vector<std::string> &argv,
                     const std::string &cwd, const StartOptions &options)
{
    if (options.terminal) {
        termios raw{};
        // Raw mode turns off output processing, so a newline arrives as written and not as CR LF.
        cfmakeraw(&raw);
        int master = -1;
        const pid_t pid = forkpty(&master, nullptr, &raw, nullptr);
        if (pid == 0) {
            ExecInChild(file, argv, cwd, options);
        }
        return {pid, master};
    }
    int pipefd[2] = {-1, -1};
    if (options.stdoutPath.empty() && pipe(pipefd) != 0) {
        throw std::runtime_error("pipe");
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (pipefd[1] >= 0) {
            dup2(pipefd[1], 1);
            close(pipefd[0]);
            close(pipefd[1]);
        }
        ExecInChild(file, argv, cwd, options);
    }
    if (pipefd[1] >= 0) {
        // While the parent held a write end open, reading would never reach end of file.
        close(pipefd[1]);
    }
    return {pid, pipefd[0]};
}

RunResult FinishProgram(Started &started, int timeoutSeconds)
{
    RunResult r{-1, ""};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    // Output sent to a file leaves no descriptor, so this loop is skipped.
    while (started.out >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd pfd{started.out, POLLIN, 0};
        // The remaining time is recomputed against one fixed deadline, so a program that keeps
        // printing cannot extend it.
        if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) == 0) {
            kill(started.pid, SIGKILL);
            r.out += "<killed after " + std::to_string(timeoutSeconds) + " s>";
            break;
        }
        char buf[4096];
        // A pseudo-terminal reads EIO once the program has ended.
        const ssize_t n = read(started.out, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        r.out.append(buf, static_cast<size_t>(n));
    }
    if (started.out >= 0) {
        close(started.out);
        started.out = -1;
    }
    int status = 0;
    if (waitpid(started.pid, &status, 0) != started.pid) {
        throw std::runtime_error("waitpid");
    }
    // Death by a signal is reported as 128 plus its number, so a child ended by SIGKILL gives 137.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

RunResult RunProgram(const std::string &file, const std::vector<std::string> &argv,
                     const std::string &cwd, const std::vector<std::string> &env,
                     int timeoutSeconds)
{
    StartOptions o;
    o.env = env;
    Started s = StartProgram(file, argv, cwd, o);
    return FinishProgram(s, timeoutSeconds);
}

bool WaitForFullPipe(int fd)
{
    const int capacity = fcntl(fd, F_GETPIPE_SZ);
    int last = -1;
    for (int i = 0; i < 1000; ++i) {
        usleep(10000);
        int queued = 0;
        if (ioctl(fd, FIONREAD, &queued) != 0) {
            return false;
        }
        // Full means fewer than 8192 bytes free and no change since the last look 10 ms earlier.
        // With a capacity of 65536, more than 57344 bytes must be queued. After 1000 looks, about
        // 10 seconds, the wait gives up.
        if (queued > capacity - 8192 && queued == last) {
            return true;
        }
        last = queued;
    }
    return false;
}
