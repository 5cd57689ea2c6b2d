// Prints the boot stub's figures: flash and RAM use, and the instructions it
// executes from reset to the hand-over for an image of about 30 KiB, with
// the emulated time they take (no flash operation: the same at any timing).
#include <cstdio>
#include <vector>

#include "elf.h"
#include "image.h"
#include "qln_emu.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s STUB.bin STUB.elf\n", argv[0]);
        return 2;
    }
    const std::vector<u8> bin = ReadBytes(argv[1]);
    const u32 stackTop = ElfSymbol(argv[2], "__initial_sp");
    if (bin.empty() || stackTop == 0) {
        std::fprintf(stderr, "cannot read %s or %s\n", argv[1], argv[2]);
        return 2;
    }

    using qln::test::Block;
    const u32 imageTarget = 30 * 1024;
    const std::vector<u8> flasher = qln::test::ramFlasher(0x20001000, 0x20000009, 0x800);
    const u32 fixed = static_cast<u32>(flasher.size() + bin.size()) + 6 + 3 * 22;
    const std::vector<u8> img = qln::test::buildImage({
        {0x20000000, BLOCK_TYPES_BOOT_STATIC, flasher},
        {0x08000000, BLOCK_TYPES_BOOT_FLASH, bin},
        {0x08000800, BLOCK_TYPES_DATA_FLASH, std::vector<u8>(imageTarget - fixed, 0x3C)},
    });

    qln::emu::Machine m(32);
    m.loadStub(bin);
    m.loadTop(img);
    const qln::emu::Result r = m.reset();
    if (r.stop != qln::emu::Stop::LeftStub) {
        std::fprintf(stderr, "the stub did not start the RAM flasher (%s)\n", r.error.c_str());
        return 1;
    }
    std::printf("flash bytes used: %zu (vector table 288)\n", bin.size());
    std::printf("RAM bytes used:   %u (data and 1 KiB stack)\n", stackTop - qln::emu::kSramBase);
    std::printf("image:            %zu bytes, RAM flasher %zu bytes\n", img.size(), flasher.size());
    std::printf("instructions:     %llu from reset to the hand-over\n",
                static_cast<unsigned long long>(r.instructions));
    std::printf("per image byte:   %.2f\n", static_cast<double>(r.instructions) / img.size());
    std::printf("emulated time:    %.1f ms at 8 MHz from reset to the hand-over\n",
                qln::emu::msOfCycles(r.cycles));
    return 0;
}
