// Program entry on POSIX: the arguments as the shell split them.
#include "platform.h"

int main(int argc, char **argv)
{
    plat::CommandLine cmd{"", "", false};
    if (argc > 0) {
        cmd.program = argv[0];
    }
    int i = 1;
    for (; i < argc && argv[i][0] == '\0'; ++i) {
    }
    if (i < argc) {
        cmd.firstArg = argv[i];
        for (++i; i < argc && !cmd.moreArgs; ++i) {
            cmd.moreArgs = argv[i][0] != '\0';
        }
    }
    return BlockpackMain(cmd);
}
