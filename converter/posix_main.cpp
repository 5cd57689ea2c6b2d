// Program entry on POSIX: the arguments as the shell split them.
#include "platform.h"

int main(int argc, char **argv)
{
    plat::CommandLine cmd{};
    auto copy = [](char *dst, const char *src) {
        u32 i = 0;
        for (; src[i] != '\0' && i < 255; ++i) {
            dst[i] = src[i];
        }
        dst[i] = '\0';
    };
    if (argc > 0) {
        copy(cmd.program, argv[0]);
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '\0') {
            copy(cmd.firstArg, argv[i]);
            break;
        }
    }
    return BlockpackMain(cmd);
}
