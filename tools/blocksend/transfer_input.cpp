#include "transfer_input.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "le.h"
#include "transfer_code.h"

namespace
{

// Splits text at CR, LF or CR LF; the last line may lack its end.
std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> out;
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            out.push_back(cur);
            cur.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) {
        out.push_back(cur);
    }
    return out;
}

bool EndsWithFinish(const std::vector<std::string> &lines)
{
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (!it->empty()) {
            return *it == qln_TransferEnd;
        }
    }
    return false;
}

// The bytes of one line's symbols, or false.
bool Decode(const std::string &symbols, std::vector<u8> &out)
{
    std::vector<u8> bytes(3 * ((symbols.size() + 3) / 4));
    const t_qln_SixBit d =
        qlnDecodeSixBit(symbols.data(), static_cast<u32>(symbols.size()), bytes.data());
    if (d.fault != QLN_SIXBIT_OK) {
        return false;
    }
    out.insert(out.end(), bytes.begin(), bytes.begin() + d.bytes);
    return true;
}

// ALL.TXT: the lines that are not blank, and the bytes they carry. The
// device's receiver checks each line again where it stands; here they only
// have to decode.
bool ReadText(const std::string &text, Transfer &t, std::string &why)
{
    for (std::string &l : SplitLines(text)) {
        if (!l.empty()) {
            t.lines.push_back(std::move(l));
        }
    }
    std::vector<u8> count;
    if (t.lines.front().size() != 7 || t.lines.front()[0] != '*' ||
        !Decode(t.lines.front().substr(1), count) || count.size() != 4) {
        why = "its first line is no count line";
        return false;
    }
    for (size_t i = 1; i + 1 < t.lines.size(); ++i) {
        const std::string &l = t.lines[i];
        if (l.size() < 2 || l[0] != '+' || !Decode(l.substr(1), t.image)) {
            why = "line " + std::to_string(i + 1) + " is no data line";
            return false;
        }
    }
    if (t.image.size() != GetLe32(count.data())) {
        why = "its data lines carry " + std::to_string(t.image.size()) +
              " bytes, its count line says " + std::to_string(GetLe32(count.data()));
        return false;
    }
    return true;
}

} // namespace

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
    if (!in.good() && !in.eof()) {
        why = "cannot be read";
        return LoadResult::FileError;
    }
    if (EndsWithFinish(SplitLines(bytes))) {
        t.fromText = true;
        return ReadText(bytes, t, why) ? LoadResult::Ok : LoadResult::NotAnImage;
    }
    t.image.assign(bytes.begin(), bytes.end());
    t.lines = TransferLines(t.image);
    return LoadResult::Ok;
}
