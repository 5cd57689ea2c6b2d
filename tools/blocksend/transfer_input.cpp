/*
 * Turns an input file into the lines to send and the image bytes they stand for. LoadTransfer
 * checks the path, reads the whole file and looks at its content, not its name: transfer text is
 * decoded to bytes and keeps its own lines, and other content is taken as the image, for which
 * TransferLines writes the lines.
 */
#include "transfer_input.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "le.h"
#include "transfer_code.h"
#include "transfer_text.h"

std::vector<std::string> TransferLines(const std::vector<u8> &image)
{
    // Each line built by appending: GCC 12 misreads "*" + std::string(...) at -O2.
    std::vector<std::string> lines;
    char sym[qln_TransferRunSymbols + 1];
    u8 count[4];
    PutLe32(count, static_cast<u32>(image.size()));
    std::string line(1, '*');
    line.append(sym, qlnEncodeSixBit(count, 4, sym));
    lines.push_back(line);
    // An empty image yields just the count line and the end line; the last run holds whatever
    // bytes are left.
    for (size_t i = 0; i < image.size(); i += qln_TransferRunBytes) {
        const size_t n = std::min<size_t>(qln_TransferRunBytes, image.size() - i);
        line.assign(1, '+');
        line.append(sym, qlnEncodeSixBit(&image[i], static_cast<u32>(n), sym));
        lines.push_back(line);
    }
    lines.push_back(qln_TransferEnd);
    return lines;
}

LoadResult LoadTransfer(const std::string &path, Transfer &t, std::string &why)
{
    t = Transfer{};
    t.path = path;
    struct stat st {
    };
    if (stat(path.c_str(), &st) != 0) {
        why = std::strerror(errno);
        return LoadResult::FileError;
    }
    // Checked before opening, since opening a pipe could block and st_size bounds only a regular
    // file.
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return LoadResult::FileError;
    }
    if (static_cast<u64>(st.st_size) > MaxTransferBytes) {
        why = "larger than 16 MiB, no image of a device";
        return LoadResult::FileError;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Also catches a failed open, which leaves the stream neither good nor at its end.
    if (!in.good() && !in.eof()) {
        why = "cannot be read";
        return LoadResult::FileError;
    }
    const std::span<const uint8_t> file(reinterpret_cast<const uint8_t *>(bytes.data()),
                                        bytes.size());
    if (IsTransferText(file)) {
        t.fromText = true;
        return DecodeTransferText(file, t.image, why, &t.lines) ? LoadResult::Ok
                                                                : LoadResult::NotAnImage;
    }
    t.image.assign(bytes.begin(), bytes.end());
    t.lines = TransferLines(t.image);
    return LoadResult::Ok;
}
