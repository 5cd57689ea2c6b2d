// Controls of the fuzz-only platform layer (platform_fuzz.cpp).
#pragma once

#include <setjmp.h>
#include <stddef.h>

#include "qln_types.h"

namespace fuzzplat
{

// Every file opened for reading serves these bytes, at most chunk per read.
void SetInput(const u8 *data, size_t size, u32 chunk);

// plat::Exit longjmps here with the exit code + 1; null: abort.
extern jmp_buf *exitTarget;

} // namespace fuzzplat
