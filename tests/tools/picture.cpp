/*
 * Decodes 8-bit RGB and RGBA PNG images into packed 24-bit pixels, and parses a plain subset of
 * XML into a tree of elements. A PNG goes chunk by chunk through a CRC check, its IDAT data is
 * joined and inflated, the Adler-32 sum is compared, and then the row filters are undone. XML is
 * read by recursive descent in one forward pass over the text. Both readers keep a position into a
 * string they don't own, and what their checks reject ends in Fail, which throws instead of
 * returning a partial result.
 */
#include "picture.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace
{

// Because it never returns, functions with a result, such as Decode, may end in a call to it
// without a return statement.
[[noreturn]] void Fail(const std::string &what)
{
    throw std::runtime_error(what);
}

uint32_t Be32(const std::string &b, size_t at)
{
    if (at + 4 > b.size()) {
        Fail("PNG: truncated");
    }
    // Each char goes through uint8_t first: where char is signed, a byte of 0x80 or more would
    // otherwise be sign-extended and set the bits above it.
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8 |
           static_cast<uint8_t>(b[at + 3]);
}

// Bit-by-bit CRC-32 in the reflected form, lowest bit first. It doesn't check the range itself, so
// from + n must lie within b; ReadPng checks the chunk's length before calling.
uint32_t Crc32(const std::string &b, size_t from, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = from; i < from + n; ++i) {
        c ^= static_cast<uint8_t>(b[i]);
        for (int k = 0; k < 8; ++k) {
            // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied without a branch.
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
    }
    return ~c;
}

// Inflate (RFC 1951): stored, fixed and dynamic Huffman blocks.
class Inflater
{
  public:
    explicit Inflater(const std::string &in) : in_(in) {}

    // Decodes blocks up to and including the one whose final bit is set. The output is moved out
    // at the end, so an Inflater serves for one run; afterwards BytePos tells where the data after
    // the stream begins.
    std::vector<uint8_t> Run(size_t from)
    {
        pos_ = from;
        int last;
        do {
            last = Bits(1);
            const int type = Bits(2);
            if (type == 0) {
                Stored();
            } else if (type == 1) {
                Fixed();
            } else if (type == 2) {
                Dynamic();
            } else {
                Fail("inflate: block type 3");
            }
        } while (last == 0);
        return std::move(out_);
    }

    // Valid as the end of the stream because Bits fetches a byte only when it needs one, so no
    // whole unread byte is ever held in bitBuf_.
    size_t BytePos() const
    {
        return pos_; // the partial byte of the last block is dropped
    }

  private:
    // A canonical Huffman code: count[len] is the number of codes of each length, and symbol lists
    // the symbols by code length, then by value. The codes themselves aren't stored, as Decode
    // derives them from the counts.
    struct Huffman {
        std::array<uint16_t, 16> count{};
        std::vector<uint16_t> symbol;
    };

    // Takes n bits, lowest bit of each byte first, and keeps the unused ones for the next call.
    // From a byte 0x05, Bits(1) gives 1 and Bits(2) then gives 2: a last block with dynamic codes.
    // After a call fewer than 8 bits remain, which Stored and BytePos rely on.
    int Bits(int n)
    {
        uint32_t v = bitBuf_;
        while (bitCount_ < n) {
            if (pos_ >= in_.size()) {
                Fail("inflate: out of input");
            }
            v |= static_cast<uint32_t>(static_cast<uint8_t>(in_[pos_++])) << bitCount_;
            bitCount_ += 8;
        }
        bitBuf_ = v >> n;
        bitCount_ -= n;
        return static_cast<int>(v & ((1u << n) - 1));
    }

    // Sorts symbols by code length with a counting sort. Lengths {2, 1, 2} give offsets 0 for
    // length 1 and 1 for length 2, so symbol becomes {1, 0, 2}. Each length must be below 16, the
    // size of count.
    static Huffman Build(const uint8_t *lengths, int n)
    {
        Huffman h;
        h.symbol.resize(static_cast<size_t>(n));
        for (int s = 0; s < n; ++s) {
            ++h.count[lengths[s]];
        }
        // Length 0 means that the symbol is unused, so it must not count as a code.
        h.count[0] = 0;
        std::array<uint16_t, 16> offs{};
        for (int len = 1; len < 15; ++len) {
            offs[len + 1] = static_cast<uint16_t>(offs[len] + h.count[len]);
        }
        for (int s = 0; s < n; ++s) {
            if (lengths[s] != 0) {
                h.symbol[offs[lengths[s]]++] = static_cast<uint16_t>(s);
            }
        }
        return h;
    }

    // Reads a code one bit at a time, highest bit first, unlike the numbers from Bits. first is
    // the lowest code of the current length and index the place of its symbol. With the lengths
    // {2, 1, 2}, bits 1 and 0 find no match at length 1, then first = 2, index = 1 and code = 2
    // give symbol[1], which is 0.
    int Decode(const Huffman &h)
    {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len < 16; ++len) {
            code |= Bits(1);
            const int count = h.count[len];
            if (code - count < first) {
                return h.symbol[static_cast<size_t>(index + (code - first))];
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        Fail("inflate: bad Huffman code");
    }

    void Stored()
    {
        // A stored block starts on a byte boundary. The buffer holds only the rest of the current
        // byte, so clearing it is enough to get there.
        bitBuf_ = 0;
        bitCount_ = 0;
        if (pos_ + 4 > in_.size()) {
            Fail("inflate: truncated stored block");
        }
        const unsigned len = static_cast<uint8_t>(in_[pos_]) | static_cast<uint8_t>(in_[pos_ + 1])
                                                                   << 8;
        const unsigned nlen =
            static_cast<uint8_t>(in_[pos_ + 2]) | static_cast<uint8_t>(in_[pos_ + 3]) << 8;
        // The length is followed by its ones' complement, both low byte first: length 5 comes with
        // 0xFFFA. The second test keeps the copy below within the input.
        if ((len ^ 0xFFFFu) != nlen || pos_ + 4 + len > in_.size()) {
            Fail("inflate: bad stored block");
        }
        out_.insert(out_.end(), in_.begin() + static_cast<long>(pos_ + 4),
                    in_.begin() + static_cast<long>(pos_ + 4 + len));
        pos_ += 4 + len;
    }

    // Decodes literals and matches until symbol 256 ends the block. A length or distance is a base
    // value plus extra bits: symbol 266 is s = 9, base 13 with one extra bit, so 13 or 14. The
    // extra bits of the length come before the distance code, so the order of the reads matters.
    void Codes(const Huffman &lit, const Huffman &dist)
    {
        static const uint16_t lbase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                           15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const uint8_t lext[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static const uint16_t dbase[30] = {
            1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
            193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        static const uint8_t dext[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        for (;;) {
            int s = Decode(lit);
            if (s < 256) {
                out_.push_back(static_cast<uint8_t>(s));
            } else if (s == 256) {
                return;
            } else {
                s -= 257;
                if (s >= 29) {
                    Fail("inflate: bad length code");
                }
                const size_t len = lbase[s] + static_cast<size_t>(Bits(lext[s]));
                const int d = Decode(dist);
                if (d >= 30) {
                    Fail("inflate: bad distance code");
                }
                const size_t back = dbase[d] + static_cast<size_t>(Bits(dext[d]));
                // A match may reach into earlier blocks, since out_ holds the whole output so far,
                // but not before its start.
                if (back > out_.size()) {
                    Fail("inflate: distance too far back");
                }
                // Copies byte by byte because source and target may overlap: with back = 1 and len
                // = 5, the last byte is repeated five times, each step reading what the previous
                // one wrote.
                for (size_t k = 0; k < len; ++k) {
                    out_.push_back(out_[out_.size() - back]);
                }
            }
        }
    }

    void Fixed()
    {
        uint8_t l[288], d[30];
        // Symbols 286 and 287 get lengths because they take part in forming the code, although
        // Codes rejects them as lengths.
        for (int i = 0; i < 288; ++i) {
            l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        }
        for (uint8_t &x : d) {
            x = 5;
        }
        Codes(Build(l, 288), Build(d, 30));
    }

    // Reads a block's own codes, which are themselves Huffman coded: first the lengths of a
    // 19-symbol code, then with it the literal and distance lengths.
    void Dynamic()
    {
        static const uint8_t order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};
        // The counts stand in the stream in this order. At their largest they give 288 + 32 = 320
        // lengths, the size of all.
        const int nlen = Bits(5) + 257, ndist = Bits(5) + 1, ncode = Bits(4) + 4;
        uint8_t lengths[320] = {};
        for (int i = 0; i < ncode; ++i) {
            lengths[order[i]] = static_cast<uint8_t>(Bits(3));
        }
        const Huffman lencode = Build(lengths, 19);
        uint8_t all[320] = {};
        int i = 0;
        // Both sets of lengths are read as one run, since a repeat may start in the literal
        // lengths and carry on into the distance lengths.
        while (i < nlen + ndist) {
            const int sym = Decode(lencode);
            if (sym < 16) {
                all[i++] = static_cast<uint8_t>(sym);
                continue;
            }
            // Symbol 16 repeats the previous length 3 to 6 times, 17 gives 3 to 10 zeros and 18
            // gives 11 to 138 zeros.
            uint8_t value = 0;
            int repeat;
            if (sym == 16) {
                if (i == 0) {
                    Fail("inflate: repeat with no length");
                }
                value = all[i - 1];
                repeat = 3 + Bits(2);
            } else if (sym == 17) {
                repeat = 3 + Bits(3);
            } else {
                repeat = 11 + Bits(7);
            }
            if (i + repeat > nlen + ndist) {
                Fail("inflate: too many lengths");
            }
            while (repeat-- > 0) {
                all[i++] = value;
            }
        }
        Codes(Build(all, nlen), Build(all + nlen, ndist));
    }

    // A reference, so the input must outlive the Inflater.
    const std::string &in_;
    size_t pos_ = 0;
    uint32_t bitBuf_ = 0;
    int bitCount_ = 0;
    std::vector<uint8_t> out_;
};

// Chooses the neighbour closest to a + b - c, with ties going to a, then b. For a = 10, b = 20, c
// = 12 the estimate is 18 and the distances are 8, 2 and 6, so b is taken. The order of the
// comparisons is part of the format: another tie rule would decode different pixels.
int Paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

} // namespace

Png ReadPng(const std::string &b)
{
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    if (b.compare(0, 8, signature, 8) != 0) {
        Fail("PNG: no signature");
    }
    Png png;
    int channels = 0;
    std::string idat;
    bool ended = false;
    // Runs until IEND and ignores what follows it. If IEND is missing, Be32 fails at the end of
    // the data. A chunk is 4 bytes of length, 4 of type, the data and 4 of CRC, hence 12 + len.
    for (size_t at = 8; !ended;) {
        const uint32_t len = Be32(b, at);
        if (at + 12 + len > b.size()) {
            Fail("PNG: truncated chunk");
        }
        const std::string type = b.substr(at + 4, 4);
        // The CRC covers the type and the data but not the length.
        if (Crc32(b, at + 4, 4 + len) != Be32(b, at + 8 + len)) {
            Fail("PNG: CRC of chunk " + type);
        }
        const std::string data = b.substr(at + 8, len);
        if (type == "IHDR") {
            png.width = Be32(data, 0);
            png.height = Be32(data, 4);
            const int depth = static_cast<uint8_t>(data[8]);
            const int colour = static_cast<uint8_t>(data[9]);
            if (depth != 8 || (colour != 2 && colour != 6) || data[12] != 0) {
                Fail("PNG: only 8-bit RGB or RGBA, not interlaced");
            }
            channels = colour == 2 ? 3 : 4;
        } else if (type == "IDAT") {
            // The IDAT chunks together form one zlib stream and may be split anywhere, so they are
            // joined before inflating. Chunks of other types are passed over once their CRC holds.
            idat += data;
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + len;
    }
    if (channels == 0 || idat.size() < 6) {
        Fail("PNG: no header or no data");
    }
    const int cmf = static_cast<uint8_t>(idat[0]), flg = static_cast<uint8_t>(idat[1]);
    // The low four bits of the first byte must name deflate, the two bytes as one number must
    // divide by 31, and no preset dictionary may be used. For example, 0x78 0x9C is 30876 = 31 *
    // 996.
    if ((cmf & 0x0F) != 8 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20) != 0) {
        Fail("PNG: not a zlib deflate stream");
    }
    Inflater inflater(idat);
    const std::vector<uint8_t> raw = inflater.Run(2);
    // Adler-32 of the inflated bytes, which is stored high byte first right after the deflate
    // data. BytePos is valid only now that Run has finished.
    uint32_t s1 = 1, s2 = 0;
    for (uint8_t v : raw) {
        s1 = (s1 + v) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    if (((s2 << 16) | s1) != Be32(idat, inflater.BytePos())) {
        Fail("PNG: Adler-32 of the pixel data");
    }
    const size_t stride = static_cast<size_t>(png.width) * channels;
    // Each row has a filter byte before its pixels: 10 RGB pixels take 31 bytes. The exact match
    // keeps the row pointers below within raw.
    if (raw.size() != (stride + 1) * png.height) {
        Fail("PNG: pixel data of the wrong size");
    }
    // The row above the first one counts as zeros, as do the bytes to the left of the first pixel.
    std::vector<uint8_t> prev(stride, 0), row(stride);
    png.rgb.reserve(static_cast<size_t>(png.width) * png.height);
    for (uint32_t y = 0; y < png.height; ++y) {
        const uint8_t *line = raw.data() + y * (stride + 1);
        const int filter = line[0];
        for (size_t i = 0; i < stride; ++i) {
            // The left neighbour is the same channel of the previous pixel, so it lies channels
            // bytes back. It's taken from row, which is already unfiltered, not from line.
            const int a = i >= static_cast<size_t>(channels) ? row[i - channels] : 0;
            const int up = prev[i];
            const int c = i >= static_cast<size_t>(channels) ? prev[i - channels] : 0;
            int v = line[1 + i];
            switch (filter) {
            case 0:
                break;
            case 1:
                v += a;
                break;
            case 2:
                v += up;
                break;
            case 3:
                v += (a + up) / 2;
                break;
            case 4:
                v += Paeth(a, up, c);
                break;
            default:
                Fail("PNG: filter type " + std::to_string(filter));
            }
            // Filter sums wrap modulo 256: 250 + 10 is stored as 4. The average filter above needs
            // its sum in int, before any such wrap.
            row[i] = static_cast<uint8_t>(v);
        }
        for (uint32_t x = 0; x < png.width; ++x) {
            const uint8_t *p = row.data() + static_cast<size_t>(x) * channels;
            // Packs a pixel as 0xRRGGBB, the layout Colour also returns; the alpha byte of an RGBA
            // image is dropped.
            png.rgb.push_back(static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2]);
        }
        prev = row;
    }
    return png;
}

// Turns "#FF8000" into 0xFF8000, to be compared directly with the values in Png::rgb.
uint32_t Colour(const std::string &hash)
{
    if (hash.size() != 7 || hash[0] != '#') {
        Fail("colour " + hash);
    }
    return static_cast<uint32_t>(std::stoul(hash.substr(1), nullptr, 16));
}

// Searches depth first, this element before its children, so with duplicate ids the first in
// document order wins. The pointer refers into the tree and is valid only as long as the tree is;
// it's null if nothing matches.
const XmlElement *XmlElement::ById(const std::string &id) const
{
    if (Attr("id") == id) {
        return this;
    }
    for (const XmlElement &c : children) {
        if (const XmlElement *e = c.ById(id)) {
            return e;
        }
    }
    return nullptr;
}

namespace
{

// Recursive descent parser whose methods share the position p_: each starts there and leaves it
// just after what it consumed. p_ never goes past the end of s_, which the calls to compare need,
// as they throw beyond it.
class XmlParser
{
  public:
    explicit XmlParser(const std::string &s) : s_(s) {}

    XmlElement Document()
    {
        Skip();
        if (s_.compare(p_, 5, "<?xml") == 0) {
            const size_t e = s_.find("?>", p_);
            if (e == std::string::npos) {
                Fail("XML: unterminated declaration");
            }
            p_ = e + 2;
        }
        Misc();
        XmlElement root = Element();
        Misc();
        if (p_ != s_.size()) {
            Fail("XML: text after the root element at " + std::to_string(p_));
        }
        return root;
    }

  private:
    void Skip()
    {
        while (p_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[p_]))) {
            ++p_;
        }
    }

    // Skips any run of whitespace and comments, and stops at the first thing that is neither.
    void Misc()
    {
        for (;;) {
            Skip();
            if (s_.compare(p_, 4, "<!--") != 0) {
                return;
            }
            const size_t e = s_.find("-->", p_);
            if (e == std::string::npos) {
                Fail("XML: unterminated comment");
            }
            p_ = e + 3;
        }
    }

    std::string Name()
    {
        const size_t from = p_;
        while (p_ < s_.size() &&
               (std::isalnum(static_cast<unsigned char>(s_[p_])) || s_[p_] == '-' ||
                s_[p_] == '_' || s_[p_] == ':' || s_[p_] == '.')) {
            ++p_;
        }
        if (p_ == from) {
            Fail("XML: name expected at " + std::to_string(p_));
        }
        return s_.substr(from, p_ - from);
    }

    // Replaces entities in one pass without looking at the result again, so "&amp;lt;" becomes
    // "&lt;" and not '<'. The check for '<' matters for attribute values, since Element cuts text
    // at the next '<'.
    std::string Entities(const std::string &raw)
    {
        std::string out;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '<') {
                Fail("XML: '<' in text or attribute");
            }
            if (raw[i] != '&') {
                out += raw[i];
                continue;
            }
            const size_t e = raw.find(';', i);
            if (e == std::string::npos) {
                Fail("XML: unterminated entity");
            }
            const std::string name = raw.substr(i + 1, e - i - 1);
            static const std::map<std::string, char> named = {
                {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
            if (named.count(name) != 0) {
                out += named.at(name);
            } else if (name.size() > 1 && name[0] == '#') {
                out += static_cast<char>(std::stoi(name.substr(1)));
            } else {
                Fail("XML: unknown entity &" + name + ";");
            }
            i = e;
        }
        return out;
    }

    // Parses one element from its '<' to the end of its closing tag, calling itself for each
    // child. Text from between the children is joined into one string, so its place among them
    // isn't kept.
    XmlElement Element()
    {
        if (p_ >= s_.size() || s_[p_] != '<') {
            Fail("XML: element expected at " + std::to_string(p_));
        }
        ++p_;
        XmlElement e;
        e.name = Name();
        for (;;) {
            Skip();
            if (s_.compare(p_, 2, "/>") == 0) {
                p_ += 2;
                return e;
            }
            if (p_ < s_.size() && s_[p_] == '>') {
                ++p_;
                break;
            }
            const std::string key = Name();
            Skip();
            if (p_ >= s_.size() || s_[p_] != '=') {
                Fail("XML: '=' expected after " + key);
            }
            ++p_;
            Skip();
            // At the end of the input q becomes '\0', which fails the quote check below.
            const char q = p_ < s_.size() ? s_[p_] : '\0';
            if (q != '"' && q != '\'') {
                Fail("XML: quoted value expected for " + key);
            }
            const size_t end = s_.find(q, p_ + 1);
            if (end == std::string::npos) {
                Fail("XML: unterminated value of " + key);
            }
            // emplace leaves an existing key alone and reports false, which is how a repeated
            // attribute is noticed.
            if (!e.attrs.emplace(key, Entities(s_.substr(p_ + 1, end - p_ - 1))).second) {
                Fail("XML: attribute " + key + " given twice");
            }
            p_ = end + 1;
        }
        for (;;) {
            const size_t lt = s_.find('<', p_);
            if (lt == std::string::npos) {
                Fail("XML: unterminated element " + e.name);
            }
            e.text += Entities(s_.substr(p_, lt - p_));
            p_ = lt;
            if (s_.compare(p_, 4, "<!--") == 0) {
                // Misc also takes the whitespace after the comment, so that doesn't reach e.text.
                Misc();
                continue;
            }
            if (s_.compare(p_, 2, "</") == 0) {
                p_ += 2;
                if (Name() != e.name) {
                    Fail("XML: </...> does not close " + e.name);
                }
                Skip();
                if (p_ >= s_.size() || s_[p_] != '>') {
                    Fail("XML: '>' expected");
                }
                ++p_;
                return e;
            }
            // Other markup, such as CDATA or a processing instruction, also comes here and fails
            // in Name, as '!' and '?' can't start a name.
            e.children.push_back(Element());
        }
    }

    const std::string &s_;
    size_t p_ = 0;
};

} // namespace

XmlElement ParseXml(const std::string &text)
{
    // The parser refers to text only during this call; the returned tree holds its own strings.
    return XmlParser(text).Document();
}
