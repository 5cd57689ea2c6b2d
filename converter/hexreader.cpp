#include "hexreader.h"

#include <string.h>

#include "console.h"
#include "fileio.h"
#include "hexpairs.h"
#include "state.h"

namespace
{

constexpr u32 MinRecordChars = 11; // ':' count(2) offset(4) type(2) checksum(2)

void PrintFileLine(const char *label, const Text &value)
{
    ConColour(colour::LightGrey);
    ConText(label);
    ConColour(colour::Yellow);
    ConWrite(value.s, value.len);
    ConLine();
}

} // namespace

namespace
{

// The checks and decoding of DecodeHexRecord with the fault alone as its
// result, which stays in a register: the reader's hot path asks only
// whether a record is well formed. stored and expected are set for a
// checksum fault.
[[gnu::always_inline]] inline HexFault DecodeFields(const char *line, u32 len, HexRecordState &h,
                                                    u8 &stored, u8 &expected)
{
    if (len > 2 * 255 + MinRecordChars) {
        return HexFault::TooLong;
    }
    if (len < MinRecordChars) {
        return HexFault::TooShort;
    }
    if ((len - 1) % 2 != 0) {
        return HexFault::OddLength;
    }
    // One pass over the pairs: count, offset, type, the data (255 at most
    // for a line of this length), checksum.
    const u32 count = PairAt(line + 1);
    const u32 offsetHigh = PairAt(line + 3);
    const u32 offsetLow = PairAt(line + 5);
    const u32 type = PairAt(line + 7);
    const u32 checksum = PairAt(line + len - 2);
    const u32 dataBytes = (len - MinRecordChars) / 2;
    const PairRun data = DecodePairs(line + 9, dataBytes, h.RecData);
    if (((count | offsetHigh | offsetLow | type | checksum | data.notDigit) & NotDigit) != 0) {
        return HexFault::NotHex;
    }
    h.RecLen = count;
    if (dataBytes != count) {
        return HexFault::CountMismatch;
    }
    h.RecOffset = offsetHigh << 8 | offsetLow;
    h.RecType = static_cast<u8>(type);
    const u32 sum = count + offsetHigh + offsetLow + type + data.sum;
    stored = static_cast<u8>(checksum);
    expected = static_cast<u8>(0x100u - (sum & 0xFFu));
    return stored != expected ? HexFault::Checksum : HexFault::None;
}

// A trace line of a label and a yellow value; the colour after it light grey.
void TraceValue(u8 labelColour, const char *label, const char *value, u32 n)
{
    ColouredLine trace(3 + n + 2);
    trace.Colour(labelColour);
    trace.Put(label, 3);
    trace.Colour(colour::Yellow);
    trace.Put(value, n);
    trace.Put("\r\n", 2);
    trace.Colour(colour::LightGrey);
    trace.End();
}

} // namespace

HexCheck DecodeHexRecord(const char *line, u32 len, HexRecordState &h)
{
    HexCheck r{HexFault::None, 0, 0, 0};
    u8 stored = 0;
    u8 expected = 0;
    r.fault = DecodeFields(line, len, h, stored, expected);
    if (r.fault == HexFault::NotHex) {
        u32 i = 1;
        while (Digits.low[static_cast<u8>(line[i])] != NotDigit) {
            ++i;
        }
        r.column = i + 1;
    } else if (r.fault == HexFault::Checksum) {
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

namespace
{

// A data record: its trace line (field: its data field as written) and its
// bytes into the memory image.
[[gnu::always_inline]] inline void TakeData(u32 address, u32 count, const char *field,
                                            const u8 *bytes)
{
    const u32 fieldLen = 2 * count;
    char d[10];
    Hex8(address, d);
    Hex2(count, d + 8);
    ColouredLine trace(3 + 10 + fieldLen + 2);
    trace.Colour(colour::White);
    trace.Put("AD:", 3);
    trace.Colour(colour::Yellow);
    trace.Put(d, 8);
    trace.Colour(colour::Brown);
    trace.Put(d + 8, 2);
    trace.Colour(colour::LightGrey);
    trace.Put(field, fieldLen);
    trace.Put("\r\n", 2);
    trace.End();
    AppendContinuing(count, address, bytes);
}

// ApplyHexRecord, inline in the reader's loop over the records of a piece.
[[gnu::always_inline]] inline bool ApplyRecord(HexRecordState &h, const char *field)
{
    h.BaseChanged = false;
    const u32 fieldLen = 2 * h.RecLen;
    // Address records take their value from the first two data bytes.
    const u32 value = h.RecLen >= 2   ? u32{h.RecData[0]} << 8 | h.RecData[1]
                      : h.RecLen == 1 ? h.RecData[0]
                                      : 0;
    bool result = false;

    switch (h.RecType) {
    case 0x00:
        TakeData(h.BaseAddr + h.RecOffset, h.RecLen, field, h.RecData);
        break;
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
        TraceValue(colour::LightGreen, "EX:", field, fieldLen);
        break;
    default:
        break;
    }

    if (h.BaseChanged) {
        char d[8];
        Hex8(h.BaseAddr, d);
        TraceValue(colour::LightCyan, "PA:", d, 8);
    }
    return result;
}

} // namespace

bool ApplyHexRecord(HexRecordState &h, const char *field)
{
    return ApplyRecord(h, field);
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

    // The n bytes of a piece of the file. A record line that lies whole in
    // the piece and is well formed as it stands (no blank after it) is
    // decoded straight from the piece; every other line goes by Feed.
    void Scan(const char *p, u32 n)
    {
        for (u32 i = 0; i < n && !done;) {
            if (len == 0 && p[i] == ':') {
                if (const u32 used = TakeRecordInPlace(p + i, n - i); used != 0) {
                    i += used;
                    continue;
                }
            }
            Feed(p[i++]);
        }
    }

    // The bytes of q's line and its line end when it is a well-formed
    // record followed at once by CR or LF within the avail bytes; else 0,
    // and nothing is changed but the record's working state.
    u32 TakeRecordInPlace(const char *q, u32 avail)
    {
        if (avail < MinRecordChars + 1) {
            return 0;
        }
        const u32 count = PairAt(q + 1);
        const u32 chars = MinRecordChars + 2 * count;
        if (count > 0xFF || chars >= avail || (q[chars] != '\r' && q[chars] != '\n')) {
            return 0;
        }
#if defined(__SSE2__)
        // Most records: decoded in one pass where the piece holds the bytes
        // that pass reads.
        if (1 + RecordReadChars(count) <= avail) {
            // The commonest record, 16 data bytes (as objcopy and most
            // linkers write them), through the same steps with its length
            // known to the compiler.
            const bool taken = count == 16 ? TakeWholeRecord(q, 16) : TakeWholeRecord(q, count);
            return taken ? LineTaken(q, chars, avail) : 0;
        }
#endif
        u8 stored = 0;
        u8 expected = 0;
        if (DecodeFields(q, chars, HexRecord, stored, expected) != HexFault::None) {
            return 0;
        }
        done = ApplyRecord(HexRecord, q + 9);
        return LineTaken(q, chars, avail);
    }

#if defined(__SSE2__)
    // A record of count data bytes at q decoded in one pass and acted on;
    // false, with nothing changed, when it is not well formed.
    [[gnu::always_inline]] bool TakeWholeRecord(const char *q, u32 count)
    {
        alignas(16) u8 raw[RecordReadChars(255) / 2];
        if (!DecodeRecordSse2(q + 1, count + 5, raw)) {
            return false;
        }
        const u32 offset = u32{raw[1]} << 8 | raw[2];
        if (raw[3] == 0x00) {
            TakeData(HexRecord.BaseAddr + offset, count, q + 9, raw + 4);
        } else {
            HexRecord.RecLen = count;
            HexRecord.RecOffset = offset;
            HexRecord.RecType = raw[3];
            memcpy(HexRecord.RecData, raw + 4, count);
            done = ApplyRecord(HexRecord, q + 9);
        }
        return true;
    }
#endif

    // The bytes of a record of chars characters at q and its line end, which
    // starts at q[chars]; counts the line.
    u32 LineTaken(const char *q, u32 chars, u32 avail)
    {
        u32 used = chars + 1;
        afterCR = false;
        if (q[chars] == '\r') {
            if (used < avail) {
                used += q[used] == '\n' ? 1 : 0;
            } else {
                afterCR = true; // an LF may begin the next piece
            }
        }
        ++lineNo;
        return used;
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
        reader.Scan(p + i, n - i);
    }
    if (!start.decided) {
        start.Decide(reader);
    }
    reader.End();
    InClose();
    CloseBlock();
}
