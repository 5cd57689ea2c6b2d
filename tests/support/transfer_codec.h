// Test support: the text transfer file and include files, written and read
// by the tests' own codec (6-bit symbols, least significant bits first, runs
// of 32 bytes, CR line ends), independent of the converter's.
#pragma once

#include <string>
#include <vector>

// The transfer file of bytes: count line, data lines, "$FINISH".
std::string EncodeTransferText(const std::string &bytes);

// The lines of a transfer file, without their CRs.
std::vector<std::string> TransferTextLines(const std::string &text);

// The bytes of a transfer file; fails the test on a malformed one.
std::string DecodeTransferFile(const std::string &text);

// The bytes of an include file's literals.
std::string DecodeIncludeFile(const std::string &text);
