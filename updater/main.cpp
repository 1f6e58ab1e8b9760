// ulmar_edo_update: replaces the program files of ulmar_edo while it is not
// running. Started by ulmar_edo with the hand-over command line; writes no
// output of its own.
#include "updater/update_procedure.h"

#include <clocale>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    // No write may end the updater half-way through its moves: one to a pipe
    // or socket whose reader has gone fails with EPIPE instead, as in the
    // program. Set before anything else runs.
    ::signal(SIGPIPE, SIG_IGN);
    // Standard handles that were closed stay taken, so that no pipe or file
    // of the run lands on them and reaches a child by accident.
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0)
            ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    }
    // System error texts in the user's language.
    std::setlocale(LC_ALL, "");
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return brevanta::updater::runUpdate(arguments);
}
