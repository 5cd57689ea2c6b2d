// The flash the boot stub will see, made from the input and the --stub: an
// image placed at the top above the stub, or a whole flash read from a dump
// or an Intel HEX file, with the image its directory leads to; and what the
// boot stub's reader makes of that flash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "boot_view.h"
#include "device_check.h"
#include "input.h"

inline constexpr uint32_t DefaultFlashKib = 32;
inline constexpr uint32_t MaxFlashKib = MaxInputBytes >> 10;

// At least 2 KiB, at most MaxFlashKib, in whole KiB: a size a flash can have.
bool IsFlashSize(uint64_t bytes);

// The kind of an input by its content (see blockcheck --help).
InputKind DetectKind(std::span<const uint8_t> file);

struct FlashModel {
    InputKind kind = InputKind::Blk;
    uint32_t flashSize = 0;
    FileBytes dump;              // the input, when it is a flash dump
    std::vector<uint8_t> placed; // else the flash made here
    std::vector<uint8_t> image;  // the image's bytes, placed or found
    bool fromFlash = false;      // the input was a whole flash, not placed here
    bool haveImage = false;      // an image lies at the top of `flash`
    bool fits = true;            // the image and the stub fit in the flash
    uint32_t imageStart = 0;     // address of the stored checksum
    std::vector<Fault> faults;   // of placement found on the way
    std::string description;     // what the input is, for the report's first line
    std::string stubWarning;     // a whole flash holding another stub than --stub
    BootView view;               // the boot stub's reader over the flash

    // The flash from 0x08000000 up to the top.
    std::span<const uint8_t> flash() const
    {
        return kind == InputKind::Flash ? dump.bytes() : std::span<const uint8_t>(placed);
    }
};

enum class ModelResult { Ok, Malformed, StubTooLarge };

// flashKib 0: the size the input shows, else DefaultFlashKib. On Malformed
// `why` tells what is wrong with the input; on StubTooLarge the stub leaves
// no room.
ModelResult BuildFlashModel(InputKind kind, FileBytes file, uint32_t flashKib, const Stub &stub,
                            FlashModel &m, std::string &why);
