/*
 * Loads a whole file into memory and looks a name up in the symbol tables of an ELF image. The
 * section headers lead to each symbol table, and that table's link field leads to the string table
 * against which names are compared. Fields that would lie past the end of the bytes read as 0.
 */
#include "elf.h"

#include <cstring>
#include <fstream>
#include <iterator>

std::vector<uint8_t> ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t ElfSymbol(const std::string &elfPath, const std::string &name)
{
    const std::vector<uint8_t> f = ReadBytes(elfPath);
    auto u16at = [&](size_t o) -> uint32_t { return o + 2 <= f.size() ? f[o] | f[o + 1] << 8 : 0; };
    auto u32at = [&](size_t o) -> uint32_t {
        return o + 4 <= f.size() ? uint32_t{f[o]} | uint32_t{f[o + 1]} << 8 |
                                       uint32_t{f[o + 2]} << 16 | uint32_t{f[o + 3]} << 24
                                 : 0;
    };
    // 52 bytes is the size of a 32-bit ELF header. The literal is split because "\x7FE" would
    // otherwise take the E as another hex digit.
    if (f.size() < 52 || std::memcmp(f.data(),
                                     "\x7F"
                                     "ELF\x01\x01",
                                     6) != 0) {
        return 0;
    }
    const uint32_t shoff = u32at(0x20);
    const uint32_t shentsize = u16at(0x2E);
    const uint32_t shnum = u16at(0x30);
    for (uint32_t i = 0; i < shnum; ++i) {
        const size_t sh = shoff + size_t{i} * shentsize;
        if (u32at(sh + 4) != 2) { // SHT_SYMTAB
            continue;
        }
        const uint32_t symoff = u32at(sh + 16);
        const uint32_t symsize = u32at(sh + 20);
        const size_t strsh = shoff + size_t{u32at(sh + 24)} * shentsize;
        const uint32_t stroff = u32at(strsh + 16);
        const uint32_t strsize = u32at(strsh + 20);
        // An entry has 16 bytes, with the name offset at 0 and the value at 4; a partial last
        // entry is skipped.
        for (uint32_t o = 0; o + 16 <= symsize; o += 16) {
            const uint32_t n = u32at(symoff + o);
            if (n >= strsize || stroff + n >= f.size()) {
                continue;
            }
            const char *sym = reinterpret_cast<const char *>(f.data() + stroff + n);
            if (strnlen(sym, f.size() - stroff - n) == name.size() && name == sym) {
                return u32at(symoff + o + 4);
            }
        }
    }
    return 0;
}
