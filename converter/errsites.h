// Codes of the places where a file or console operation is checked. A run
// error report "RunError #N at XXXXXXXX" names one of them; the codes never
// change between builds.
#pragma once

#include "qln_types.h"

namespace site
{

inline constexpr u32 ConsoleWrite = 0x00000101;

// Each file kind has a create, write and close check: base + 1, 2, 3.
struct FileSites {
    u32 create;
    u32 write;
    u32 close;
};

inline constexpr FileSites Of(u32 base)
{
    return {base + 1, base + 2, base + 3};
}

inline constexpr FileSites HexInput = Of(0x00001000);      // open, read, close
inline constexpr FileSites RamFlasherInc = Of(0x00002000); // <RAM flasher base>.inc
inline constexpr FileSites BlockInf = Of(0x00003000);      // NNNN.INF
inline constexpr FileSites BlockInc = Of(0x00003100);      // NNNN.INC
inline constexpr FileSites BlockBlk = Of(0x00003200);      // NNNN.BLK
inline constexpr FileSites AllBlk = Of(0x00004000);        // ALL.BLK
inline constexpr FileSites AllInc = Of(0x00004100);        // ALL.INC
inline constexpr FileSites AllTxt = Of(0x00004200);        // ALL.TXT

// What the check at site was doing, as a verb: "creating", "writing",
// "closing"; for the HEX input "opening", "reading", "closing".
constexpr const char *ActionAt(u32 site)
{
    const bool input = site - HexInput.create < 3;
    switch (site & 0xFu) {
    case 1:
        return input ? "opening" : "creating";
    case 2:
        return input ? "reading" : "writing";
    default:
        return "closing";
    }
}

} // namespace site
