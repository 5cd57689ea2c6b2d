// Test main of the tests that capture the converter's console output.
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

// The converter writes to descriptor 1, which ConsoleCapture redirects; the
// test framework's own output goes to a duplicate of the real standard output.
int main(int argc, char **argv)
{
    FILE *out = fdopen(dup(1), "w");
    if (out == nullptr) {
        return 2;
    }
    setvbuf(out, nullptr, _IOLBF, 0);
    stdout = out;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
