/*
 * Opens a pseudo-terminal pair, forks, and runs the program with the slave end as its three
 * standard streams. The parent reads the master end until the terminal closes, and then collects
 * the exit status. The output is drained before waitpid because a child blocked on a full terminal
 * buffer would not exit.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "watch/terminal_run.h"

namespace watchtest {

bool RunInTerminal(const std::string& program, const std::vector<std::string>& args, size_t columns,
                   std::string* output, int* exitCode) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return false;
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
        close(master);
        return false;
    }
    // Copied at once: ptsname may return storage that a later call overwrites.
    const std::string slaveName = ptsname(master);
    int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) {
        close(master);
        return false;
    }
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(slave, TIOCSWINSZ, &size);

    // Everything the child needs is made before the fork: after it, only calls that are safe
    // in a child of a threaded process.
    std::vector<std::string> texts = args;
    texts.insert(texts.begin(), program);
    std::vector<char*> argv;
    // The pointers reach into texts, which must not change from here on.
    for (std::string& text : texts) argv.push_back(&text[0]);
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        close(slave);
        close(master);
        return false;
    }
    if (pid == 0) {
        // A new session has no controlling terminal, which TIOCSCTTY requires.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        if (slave > STDERR_FILENO) close(slave);
        close(master);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // While the parent held this end open, read below would not see the terminal close.
    close(slave);
    output->clear();
    char buffer[4096];
    while (true) {
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got > 0) {
            output->append(buffer, static_cast<size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the last writer closed the terminal
        }
    }
    close(master);
    int status = 0;
    // A signal may interrupt the wait, so it is tried again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

}  // namespace watchtest
