// The run of blockpack from start to end.
#pragma once

#include "qln_types.h"
#include "text.h"

// Input paths, relative to the current directory.
inline constexpr const char *RamFlasherHexPath =
    "..\\..\\QuillonMemoryStatic\\STM_QuillonMemoryStatic.hex";
inline constexpr const char *BootStubHexPath =
    "..\\..\\QuillonMemoryFlash\\STM_QuillonMemoryFlash.hex";
inline constexpr const char *DefaultAppHexPath = "..\\..\\..\\STM_TESSARO\\STM_TESSARO.hex";

// The main sequence: banner, a warning for each ignored argument, the three
// loads, the RAM flasher's include file, the output stage into the folder of
// program, "Well Done ...". appArg is the application's path, or "" for the
// default one.
void RunConverter(const char *program, const char *appArg, const char *const *ignored,
                  u32 ignoredCount);
