/* The I/O floor of a blockpack run: reads the same inputs and writes files
 * of the same names and sizes, each created with O_TRUNC, and as many bytes
 * to standard output as its console text, and nothing else.
 *
 *   floor CONSOLE INPUT... -- FILE SIZE [FILE SIZE]...
 *
 * Reads each INPUT to its end in 64 KiB pieces, writes CONSOLE bytes to
 * standard output, then each FILE with SIZE bytes (taken from the inputs'
 * bytes), all in 64 KiB pieces. Exit code 0, or 1 with a message when a call
 * fails. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define PIECE 65536

static char buffer[PIECE];

static int fail(const char *what, const char *name)
{
    fprintf(stderr, "floor: %s %s failed\n", what, name);
    return 1;
}

/* Writes left bytes of the buffer to fd. */
static int write_out(int fd, long left)
{
    while (left > 0) {
        const size_t k = left < PIECE ? (size_t)left : PIECE;
        if (write(fd, buffer, k) != (ssize_t)k) {
            return -1;
        }
        left -= (long)k;
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        return fail("usage:", "floor CONSOLE INPUT... -- FILE SIZE...");
    }
    const long console = strtol(argv[1], NULL, 10);
    int i = 2;
    for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        const int fd = open(argv[i], O_RDONLY);
        if (fd < 0) {
            return fail("open", argv[i]);
        }
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        }
        if (n < 0 || close(fd) != 0) {
            return fail("read", argv[i]);
        }
    }
    if (write_out(1, console) != 0) {
        return fail("write", "standard output");
    }
    for (++i; i + 1 < argc; i += 2) {
        const char *name = argv[i];
        const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0) {
            return fail("create", name);
        }
        if (write_out(fd, strtol(argv[i + 1], NULL, 10)) != 0) {
            return fail("write", name);
        }
        if (close(fd) != 0) {
            return fail("close", name);
        }
    }
    return 0;
}
