/* The I/O floor of a blockpack run: reads the same inputs and writes files
 * of the same names and sizes, each created with O_TRUNC, and nothing else.
 *
 *   floor INPUT... -- FILE SIZE [FILE SIZE]...
 *
 * Reads each INPUT to its end in 64 KiB pieces, then writes each FILE with
 * SIZE bytes (taken from the inputs' bytes) in 64 KiB pieces. Exit code 0,
 * or 1 with a message when a call fails. */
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

int main(int argc, char **argv)
{
    int i = 1;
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
    for (++i; i + 1 < argc; i += 2) {
        const char *name = argv[i];
        long left = strtol(argv[i + 1], NULL, 10);
        const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0) {
            return fail("create", name);
        }
        while (left > 0) {
            const size_t k = left < PIECE ? (size_t)left : PIECE;
            if (write(fd, buffer, k) != (ssize_t)k) {
                return fail("write", name);
            }
            left -= (long)k;
        }
        if (close(fd) != 0) {
            return fail("close", name);
        }
    }
    return 0;
}
