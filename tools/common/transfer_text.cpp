/*
 * Recognises and decodes a transfer text: a count line starting with '*', data lines starting with
 * '+', then the end line. IsTransferText judges by the last line that is not blank, while
 * DecodeTransferText takes the lines strictly in that order and has qlnDecodeSixBit turn their
 * symbols into bytes. When decoding fails, bytes may hold the data lines decoded so far.
 */
#include "transfer_text.h"

#include "intel_hex.h"
#include "le.h"
#include "transfer_code.h"

bool IsTransferText(std::span<const uint8_t> file)
{
    if (file.empty() || !IsPrintableText(file)) {
        return false;
    }
    const std::vector<std::string> lines = TextLines(file);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (!it->empty()) {
            return *it == qln_TransferEnd;
        }
    }
    return false;
}

bool DecodeTransferText(std::span<const uint8_t> bytesOfText, std::vector<uint8_t> &bytes,
                        std::string &error, std::vector<std::string> *linesOut)
{
    // Split here without trimming, unlike TextLines, so a blank in a line reaches the checks below
    // as it stands.
    const std::string text(bytesOfText.begin(), bytesOfText.end());
    bytes.clear();
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.push_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i; // tolerate CR LF from a text-mode transfer
            }
            start = i + 1;
        }
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    auto decode = [&](const std::string &symbols, size_t line, std::vector<uint8_t> &out) {
        // Room for 3 bytes per group of 4 symbols, a partial group counted as whole: 6 symbols get
        // 6 bytes. The resize below cuts this to what was decoded.
        out.assign((symbols.size() + 3) / 4 * 3, 0);
        const t_qln_SixBit r =
            qlnDecodeSixBit(symbols.data(), static_cast<u32>(symbols.size()), out.data());
        out.resize(r.bytes);
        const std::string at = "line " + std::to_string(line) + ": ";
        switch (r.fault) {
        case QLN_SIXBIT_NOT_SYMBOL:
            error = at + "'" + symbols.substr(r.at, 1) + "' is not a transfer symbol";
            return false;
        case QLN_SIXBIT_LONE:
            error = at + "a group of one symbol";
            return false;
        case QLN_SIXBIT_EXCESS:
            error = at + "symbol bits beyond the group's bytes";
            return false;
        default:
            return true;
        }
    };
    // Six symbols carry 36 bits, enough for the 4 bytes of the count that GetLe32 reads.
    if (lines.empty() || lines[0].size() != 7 || lines[0][0] != '*') {
        error = "line 1: no count line (\"*\" and 6 symbols)";
        return false;
    }
    std::vector<uint8_t> countBytes;
    if (!decode(lines[0].substr(1), 1, countBytes)) {
        return false;
    }
    const uint32_t count = GetLe32(countBytes.data());
    size_t i = 1;
    for (; i < lines.size() && !lines[i].empty() && lines[i][0] == '+'; ++i) {
        std::vector<uint8_t> run;
        if (!decode(lines[i].substr(1), i + 1, run)) {
            return false;
        }
        // No data line may exceed a full run, and only the last may be shorter, so a line cut
        // short in the middle is reported where it stands.
        if (run.size() > qln_TransferRunBytes ||
            (run.size() < qln_TransferRunBytes && i + 1 < lines.size() && lines[i + 1][0] == '+')) {
            error = "line " + std::to_string(i + 1) + ": a data line of " +
                    std::to_string(run.size()) + " bytes before the last";
            return false;
        }
        bytes.insert(bytes.end(), run.begin(), run.end());
    }
    if (i >= lines.size() || lines[i] != qln_TransferEnd) {
        error = "line " + std::to_string(i + 1) + ": \"$FINISH\" expected";
        return false;
    }
    if (i + 1 != lines.size()) {
        error = "line " + std::to_string(i + 2) + ": text after \"$FINISH\"";
        return false;
    }
    // Catches a full data line lost as a whole, which leaves the text well formed for the checks
    // above.
    if (bytes.size() != count) {
        error = "count line says " + std::to_string(count) + " bytes, the data lines hold " +
                std::to_string(bytes.size());
        return false;
    }
    // Handed over only on success, count line and end line included.
    if (linesOut != nullptr) {
        *linesOut = std::move(lines);
    }
    return true;
}
