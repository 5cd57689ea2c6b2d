// What blockcheck reads: files of bounded size, the kind of an input told by
// its content, Intel HEX, and the boot stub given with --stub.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "input_limit.h"
#include "intel_hex.h"
#include "sysio.h"

// Larger than any image, flash dump or HEX file of one that blockcheck checks.
inline constexpr uint64_t MaxInputBytes = QlnToolInputMax;

// Reads the regular file at path whole. Refuses, with a message on standard
// error, a path that names no regular file (a FIFO, a device, a folder) or a
// file larger than MaxInputBytes, before reading any of it.
bool ReadInputFile(const std::string &path, const char *role, FileBytes &out);

// The name after the last '/' or '\\' of a path.
std::string FileName(const std::string &path);

enum class InputKind { Blk, Txt, Flash, Hex };

const char *InputKindName(InputKind kind);

// The boot stub placed at the start of flash.
struct Stub {
    std::vector<uint8_t> bytes; // from 0x08000000 on
    bool fromHex = false;
    uint32_t stackPointer = 0;
    uint32_t reset = 0;
};

// Reads the stub as Intel HEX when it is one, else as binary, and checks
// that it begins with a vector table a core can start: the stack pointer
// inside SRAM (its end included), the reset vector inside the stub with
// bit 0 set. On failure returns false and says why.
bool LoadStub(std::span<const uint8_t> file, Stub &stub, std::string &why);
