/*
 * Reads a whole file into memory and turns the optional boot stub, Intel HEX or raw binary, into
 * bytes laid out from the start of flash. ReadInputFile prints its own message on failure, while
 * LoadStub hands its reason back in a string so that the caller can put the option and path before
 * it. LoadStub works on bytes already read and tests their number before it takes the two vector
 * words from them.
 */
#include "input.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "format.h"
#include "installed.h"
#include "intel_hex.h"
#include "le.h"
#include "qln_device.h"
#include "report.h"
#include "stack_rule.h"
#include "sysio.h"

bool ReadInputFile(const std::string &path, const char *role, FileBytes &out)
{
    uint64_t size = 0;
    int error = 0;
    switch (ReadWholeFile(path, MaxInputBytes, out, size, error)) {
    case ReadOutcome::Ok:
        return true;
    case ReadOutcome::NotRegular:
        Complain("%s %s is not a regular file (a FIFO, device or folder); blockcheck reads files",
                 role, path.c_str());
        return false;
    case ReadOutcome::TooLarge:
        Complain("%s %s has %llu bytes, more than the %llu MiB of any image, flash dump or HEX "
                 "file blockcheck checks",
                 role, path.c_str(), static_cast<unsigned long long>(size),
                 static_cast<unsigned long long>(MaxInputBytes >> 20));
        return false;
    case ReadOutcome::Failed:
        break;
    }
    Complain("cannot read %s %s: %s", role, path.c_str(), strerror(error));
    return false;
}

std::string FileName(const std::string &path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char *InputKindName(InputKind kind)
{
    switch (kind) {
    case InputKind::Blk:
        return "blk";
    case InputKind::Txt:
        return "txt";
    case InputKind::Flash:
        return "flash";
    case InputKind::Hex:
        return "hex";
    }
    return "";
}

bool LoadStub(std::span<const uint8_t> file, Stub &stub, std::string &why)
{
    // Clears what an earlier call left. After a failure the stub may be partly filled, so its
    // fields count only when the result is true.
    stub = Stub{};
    if (IsIntelHexText(file)) {
        std::vector<HexRun> runs;
        std::string error;
        if (!ParseIntelHex(std::vector<uint8_t>(file.begin(), file.end()), runs, error)) {
            why = "a malformed Intel HEX file: " + error;
            return false;
        }
        if (runs.empty()) {
            why = "an Intel HEX file without data";
            return false;
        }
        // The first run is taken as the lowest address and the last as the highest, so the runs
        // must be in ascending order, or the copy below could leave the buffer.
        if (runs.front().address != QLN_FLASH_BASE) {
            why = "an Intel HEX file whose data begin at " + Hex8(runs.front().address) +
                  ", not at the start of flash (" + Hex8(QLN_FLASH_BASE) + ")";
            return false;
        }
        // Summed in 64 bits, because a run ending at the top of the address space would wrap to 0
        // in 32.
        const uint64_t end = runs.back().address + static_cast<uint64_t>(runs.back().bytes.size());
        if (end - QLN_FLASH_BASE > MaxInputBytes) {
            why = "an Intel HEX file whose data reach " + Hex8(static_cast<uint32_t>(end - 1)) +
                  ", beyond any flash";
            return false;
        }
        // Gaps between runs stay erased: 16 bytes at offset 0 and 16 at offset 0x100 give a stub
        // of 0x110 bytes, with offsets 0x10 to 0xFF left as filled here.
        stub.bytes.assign(static_cast<size_t>(end - QLN_FLASH_BASE), 0xFF);
        for (const HexRun &r : runs) {
            std::copy(r.bytes.begin(), r.bytes.end(),
                      stub.bytes.begin() + static_cast<long>(r.address - QLN_FLASH_BASE));
        }
        stub.fromHex = true;
    } else {
        stub.bytes.assign(file.begin(), file.end());
    }
    const char *text =
        !stub.fromHex && IsPrintableText(file) ? " (a text file, but no Intel HEX)" : "";
    if (stub.bytes.size() < 8) {
        why = "no boot stub: " + std::to_string(stub.bytes.size()) +
              " bytes, shorter than a vector table's stack pointer and reset vector" + text;
        return false;
    }
    stub.stackPointer = GetLe32(stub.bytes.data() + qln_VecSp);
    stub.reset = GetLe32(stub.bytes.data() + qln_VecReset);
    const uint32_t end = QLN_FLASH_BASE + static_cast<uint32_t>(stub.bytes.size());
    if (const u8 fault = qlnStackFault(stub.stackPointer); fault != QLN_SP_OK) {
        why = "no boot stub: its first word, the " +
              RuleText([&](t_qln_Text &t) { qlnPutStackFault(t, fault, stub.stackPointer); }) +
              text;
        return false;
    }
    // Bit 0 is no part of the address, so it is masked off for the range test: 0x08000101 in a
    // stub of 0x200 bytes is compared as 0x08000100 with the end 0x08000200.
    if ((stub.reset & 1u) == 0 || (stub.reset & ~1u) < QLN_FLASH_BASE ||
        (stub.reset & ~1u) >= end) {
        why = "no boot stub: its reset vector " + Hex8(stub.reset) +
              ((stub.reset & 1u) == 0 ? " lacks bit 0 (Thumb state)"
                                      : " lies outside the stub (" + Hex8(QLN_FLASH_BASE) + " to " +
                                            Hex8(end - 1) + ")") +
              text;
        return false;
    }
    return true;
}
