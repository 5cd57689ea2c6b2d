#include "hexreader.h"

#include "console.h"
#include "fileio.h"
#include "state.h"

namespace
{

constexpr u32 MinRecordChars = 11; // ':' count(2) offset(4) type(2) checksum(2)

// Digit value of each character, -1 for a character that is not one.
constexpr auto HexDigitTable = [] {
    struct {
        signed char v[256];
    } t{};
    for (int c = 0; c < 256; ++c) {
        t.v[c] = static_cast<signed char>(c >= '0' && c <= '9'   ? c - '0'
                                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                                 : -1);
    }
    return t;
}();

int HexValue(char c)
{
    return HexDigitTable.v[static_cast<u8>(c)];
}

// The byte of two characters already known to be hexadecimal digits.
u8 ByteAt(const char *p)
{
    return static_cast<u8>(HexValue(p[0]) * 16 + HexValue(p[1]));
}

void PrintFileLine(const char *label, const Text &value)
{
    ConColour(colour::LightGrey);
    ConText(label);
    ConColour(colour::Yellow);
    ConWrite(value.s, value.len);
    ConLine();
}

} // namespace

HexCheck DecodeHexRecord(const char *line, u32 len, HexRecordState &h)
{
    HexCheck r{HexFault::None, 0, 0, 0};
    if (len > 2 * 255 + MinRecordChars) {
        r.fault = HexFault::TooLong;
        return r;
    }
    if (len < MinRecordChars) {
        r.fault = HexFault::TooShort;
        return r;
    }
    if ((len - 1) % 2 != 0) {
        r.fault = HexFault::OddLength;
        return r;
    }
    for (u32 i = 1; i < len; ++i) {
        if (HexValue(line[i]) < 0) {
            r.fault = HexFault::NotHex;
            r.column = i + 1;
            return r;
        }
    }
    h.RecLen = ByteAt(line + 1);
    if (len != MinRecordChars + 2 * h.RecLen) {
        r.fault = HexFault::CountMismatch;
        return r;
    }
    h.RecOffset = static_cast<u32>(ByteAt(line + 3) << 8 | ByteAt(line + 5));
    h.RecType = ByteAt(line + 7);
    u32 sum = h.RecLen + (h.RecOffset >> 8) + (h.RecOffset & 0xFFu) + h.RecType;
    for (u32 i = 0; i < h.RecLen; ++i) {
        h.RecData[i] = ByteAt(line + 9 + 2 * i);
        sum += h.RecData[i];
    }
    const u8 expected = static_cast<u8>(0x100u - (sum & 0xFFu));
    const u8 stored = ByteAt(line + len - 2);
    if (stored != expected) {
        r.fault = HexFault::Checksum;
        r.stored = stored;
        r.expected = expected;
    }
    return r;
}

void DescribeHexFault(const HexCheck &check, Text &out)
{
    char d[10];
    TextClear(out);
    switch (check.fault) {
    case HexFault::None:
        TextAppend(out, "no fault");
        break;
    case HexFault::TooShort:
        TextAppend(out, "record shorter than 11 characters");
        break;
    case HexFault::OddLength:
        TextAppend(out, "odd number of characters after ':'");
        break;
    case HexFault::NotHex:
        TextAppend(out, "character in column ");
        TextAppendN(out, d, Decimal(check.column, d));
        TextAppend(out, " is not a hexadecimal digit");
        break;
    case HexFault::CountMismatch:
        TextAppend(out, "byte count does not match the line length");
        break;
    case HexFault::Checksum:
        TextAppend(out, "checksum ");
        Hex2(check.stored, d);
        TextAppendN(out, d, 2);
        TextAppend(out, " does not match, expected ");
        Hex2(check.expected, d);
        TextAppendN(out, d, 2);
        break;
    case HexFault::TooLong:
        TextAppend(out, "line longer than any record");
        break;
    }
}

bool ApplyHexRecord(HexRecordState &h, const char *field)
{
    h.BaseChanged = false;
    const u32 fieldLen = 2 * h.RecLen;
    // Address records take their value from the first two data bytes.
    const u32 value = h.RecLen >= 2   ? u32{h.RecData[0]} << 8 | h.RecData[1]
                      : h.RecLen == 1 ? h.RecData[0]
                                      : 0;
    bool result = false;

    switch (h.RecType) {
    case 0x00: {
        const u32 address = h.BaseAddr + h.RecOffset;
        ConColour(colour::White);
        ConText("AD:");
        ConColour(colour::Yellow);
        ConHex8(address);
        ConColour(colour::Brown);
        char d[2];
        Hex2(h.RecLen, d);
        ConWrite(d, 2);
        ConColour(colour::LightGrey);
        ConWrite(field, fieldLen);
        ConLine();
        AppendRecordData(h.RecLen, address, h.RecData);
        break;
    }
    case 0x01:
        result = true;
        break;
    case 0x02:
        h.BaseAddr = h.RecOffset + value * 16;
        h.BaseChanged = true;
        break;
    case 0x04:
        h.BaseAddr = value * 65536 + h.RecOffset;
        h.BaseChanged = true;
        break;
    case 0x05:
        ConColour(colour::LightGreen);
        ConText("EX:");
        ConColour(colour::Yellow);
        ConWrite(field, fieldLen);
        ConLine();
        ConColour(colour::LightGrey);
        break;
    default:
        break;
    }

    if (h.BaseChanged) {
        ConColour(colour::LightCyan);
        ConText("PA:");
        ConColour(colour::Yellow);
        ConHex8(h.BaseAddr);
        ConLine();
        ConColour(colour::LightGrey);
    }
    return result;
}

namespace
{

char line[HexLineMax];

[[noreturn]] void StopBadRecord(const Text &path, u32 lineNo, const HexCheck &check)
{
    char d[11];
    d[Decimal(lineNo, d)] = '\0';
    Text fault;
    DescribeHexFault(check, fault);
    StopWithMessage({"Stop: bad HEX record in ", path.s, " line ", d, ": ", fault.s});
}

// A blank of a line: space, tab, and any other control character but the
// line ends CR and LF and NUL, which no text file holds.
bool IsLineBlank(char c)
{
    const u8 b = static_cast<u8>(c);
    return IsBlank(c) || (b < 0x20 && b != '\r' && b != '\n' && b != 0);
}

// Handles one complete line; true when reading ends (end-of-file record).
bool TakeLine(const Text &path, u32 lineNo, u32 len, bool overflow)
{
    while (len > 0 && IsLineBlank(line[len - 1])) {
        --len;
    }
    if (len == 0 || line[0] != ':') {
        return false;
    }
    HexCheck check{HexFault::TooLong, 0, 0, 0};
    if (!overflow) {
        check = DecodeHexRecord(line, len, HexRecord);
    }
    if (check.fault != HexFault::None) {
        StopBadRecord(path, lineNo, check);
    }
    // The data field as written: the trace shows it unchanged.
    return ApplyHexRecord(HexRecord, line + 9);
}

[[noreturn]] void StopNotAscii(const Text &path, MessagePiece why, MessagePiece detail)
{
    StopWithMessage({"Stop: ", path.s, " is not an ASCII HEX file: ", why, detail, "."});
}

// Cuts the bytes of one file into lines and hands each to TakeLine. A line
// ends at CR, LF or CR LF; its blanks around the record do not count.
struct LineReader {
    const Text &path; // as the messages name the file
    u32 len;
    u32 lineNo;
    bool overflow;
    bool afterCR;
    bool done; // an end-of-file record was read: nothing after it counts

    void Feed(char c)
    {
        // Most characters: a character of a record, after its first.
        if (static_cast<u8>(c) >= 0x20 && len != 0 && len < HexLineMax) {
            line[len++] = c;
            afterCR = false;
            return;
        }
        FeedOther(c);
    }

    void FeedOther(char c)
    {
        if (c == '\r' || c == '\n') {
            if (c == '\n' && afterCR) {
                afterCR = false;
                return;
            }
            afterCR = c == '\r';
            done = TakeLine(path, lineNo, len, overflow);
            ++lineNo;
            len = 0;
            overflow = false;
            return;
        }
        afterCR = false;
        if (c == '\0') {
            char d[11];
            d[Decimal(lineNo, d)] = '\0';
            StopNotAscii(path, "it holds a NUL byte in line ", d);
        }
        if (len == 0 && IsLineBlank(c)) {
            return;
        }
        // Blanks past the room of a line can only follow the record: they
        // count against it only when more of the line comes after them.
        if (len < HexLineMax) {
            line[len++] = c;
        } else if (!IsLineBlank(c)) {
            overflow = true;
        }
    }

    // The last line, when the file does not end with a line end.
    void End()
    {
        if (!done && len != 0) {
            done = TakeLine(path, lineNo, len, overflow);
        }
    }
};

// The first bytes of a file, held until they tell its encoding: a UTF-8
// byte-order mark is passed over, a UTF-16 or UTF-32 one stops the run.
struct FileStart {
    u8 bytes[4];
    u32 count;
    bool decided;

    void Decide(LineReader &reader)
    {
        decided = true;
        const u8 *b = bytes;
        if (count == 4 && ((b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) ||
                           (b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF))) {
            StopNotAscii(reader.path, "it starts with a UTF-32 byte-order mark", "");
        }
        if (count >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
            StopNotAscii(reader.path, "it starts with a UTF-16 byte-order mark", "");
        }
        const bool utf8Mark = count >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF;
        for (u32 i = utf8Mark ? 3 : 0; i < count; ++i) {
            reader.Feed(static_cast<char>(b[i]));
        }
    }
};

} // namespace

void LoadHexFile(const Text &path)
{
    InputPath = FolderPart(path);
    InputName = NamePart(path);
    Text base = InputPath;
    TextAppendText(base, StripExtension(InputName));

    PrintFileLine("File Path: ", InputPath);
    PrintFileLine("File Name: ", InputName);
    PrintFileLine("File Full: ", base);
    ConColour(colour::LightGrey);

    Text fileName = base;
    TextAppend(fileName, ".HEX");
    Text given = InputPath;
    TextAppendText(given, InputName);

    InOpen(fileName, given, site::HexInput);
    LineReader reader{given, 0, 1, false, false, false};
    FileStart start{{}, 0, false};
    while (!reader.done) {
        u32 n = 0;
        const char *p = InRead(n);
        if (n == 0) {
            break;
        }
        u32 i = 0;
        for (; i < n && !start.decided; ++i) {
            start.bytes[start.count++] = static_cast<u8>(p[i]);
            if (start.count == sizeof start.bytes) {
                start.Decide(reader);
            }
        }
        for (; i < n && !reader.done; ++i) {
            reader.Feed(p[i]);
        }
    }
    if (!start.decided) {
        start.Decide(reader);
    }
    reader.End();
    InClose();
    CloseBlock();
}
