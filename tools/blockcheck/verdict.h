// The report of an analysis on standard output: what the input is, the
// layout and the blocks, the placement, the program the device starts after
// the install, the memory map and the boot stub's hand-over.
#pragma once

#include <string>

#include "analysis.h"
#include "input.h"
#include "report.h"

// input and stubPath as given on the command line (stubPath empty: none).
void WriteReport(Report &out, const std::string &input, const std::string &stubPath,
                 const Stub &stub, const Analysis &a);
