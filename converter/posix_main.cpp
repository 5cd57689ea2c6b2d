// Program entry on POSIX: the arguments as the shell split them.
#include "platform.h"

int main(int argc, char **argv)
{
    static const char *const none[] = {nullptr};
    plat::CommandLine cmd{"", "", none, 0};
    if (argc > 0) {
        cmd.program = argv[0];
    }
    // The non-empty arguments, moved together in argv itself.
    int n = 0;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '\0') {
            argv[1 + n++] = argv[i];
        }
    }
    if (n > 0) {
        cmd.firstArg = argv[1];
        cmd.further = argv + 2;
        cmd.furtherCount = static_cast<u32>(n - 1);
    }
    return BlockpackMain(cmd);
}
