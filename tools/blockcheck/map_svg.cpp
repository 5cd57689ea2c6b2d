// The memory map as an SVG picture, drawn in passes over the map: the lanes
// and free SRAM underneath, the regions of each column, the faults in red
// over them, the addresses at the axes, the labels, the legend and the
// numbered fault list; then the frame with its title and headings.
#include "map_svg.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "blockimage.h"
#include "format.h"
#include "qln_device.h"

namespace
{

// Class names for the rectangles. Legend also builds its element ids from them, so two paints with
// the same name would give two swatches one id.
const char *PaintClass(Paint paint)
{
    switch (paint) {
    case Paint::Erased:
        return "erased";
    case Paint::Data:
        return "data";
    case Paint::RamFlasher:
        return "ram-flasher";
    case Paint::RamFlasherIdle:
        return "ram-flasher-idle";
    case Paint::BootStub:
        return "boot-stub";
    case Paint::Application:
        return "application";
    case Paint::Checksum:
        return "checksum";
    case Paint::Terminator:
        return "terminator";
    case Paint::Directory:
        return "directory";
    case Paint::ImagePages:
        return "image-pages";
    case Paint::StackTop:
        return "stack-top";
    case Paint::Fault:
        return "fault";
    }
    return "";
}

// Fill colour of a paint, "#RRGGBB".
const char *PaintColour(Paint paint)
{
    switch (paint) {
    case Paint::Erased:
        return "#E6E6E6";
    case Paint::Data:
        return "#A6A6A6";
    case Paint::RamFlasher:
        return "#2CA02C";
    case Paint::RamFlasherIdle:
        return "#A8DCA8";
    case Paint::BootStub:
        return "#1F77B4";
    case Paint::Application:
        return "#FF7F0E";
    case Paint::Checksum:
        return "#8C564B";
    case Paint::Terminator:
        return "#17BECF";
    case Paint::Directory:
        return "#7F7F7F";
    case Paint::ImagePages:
        return "#F4C7C3";
    case Paint::StackTop:
        return "#000000";
    case Paint::Fault:
        return "#E00000";
    }
    return "#FFFFFF";
}

// The length of the UTF-8 sequence at s[i] when it is a character XML takes,
// else 0.
size_t XmlCharAt(const std::string &s, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t c = byte(i);
    // XML 1.0 admits only tab, line feed and carriage return below 0x20; the other control
    // characters would make the whole document unreadable to a parser.
    if (c < 0x80) {
        return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
    }
    size_t n;
    uint32_t cp, least;
    // The lead byte gives the length and the first bits. 0xC0 and 0xC1 could only begin overlong
    // forms, and lead bytes above 0xF4 would exceed U+10FFFF, so they fall through to the refusal.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, cp = c & 0x1Fu, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, cp = c & 0x0Fu, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, cp = c & 0x07u, least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string is refused before its missing bytes are read.
    if (i + n > s.size()) {
        return 0;
    }
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80u) {
            return 0;
        }
        cp = cp << 6 | (byte(i + k) & 0x3Fu);
    }
    // The bytes E2 82 AC build 0x2, 0x82, then 0x20AC, which passes. E0 80 80 builds 0, below the
    // least value 0x800 of a three-byte form, and is refused as overlong. Surrogates, U+FFFE and
    // U+FFFF are well-formed numbers but no XML characters.
    const bool allowed = cp >= least && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF) &&
                         cp != 0xFFFE && cp != 0xFFFF;
    return allowed ? n : 0;
}

// Text as XML character data: markup escaped, and every byte that is no
// character of well-formed UTF-8 XML (a file name's Latin-1 byte, a control
// character) shown as U+FFFD.
std::string XmlText(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const size_t n = XmlCharAt(s, i);
        // Skips one byte, not a whole assumed sequence, so that a valid character right after a
        // bad byte is still found.
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        // Markup characters are single bytes, so testing the first byte is enough; a longer
        // sequence reaches the default case and is copied whole.
        switch (s[i]) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out.append(s, i, n);
        }
        i += n;
    }
    return out;
}

// Geometry of the picture, in pixels.
constexpr int MinPx = 14;    // every region at least this high
constexpr int ScalePx = 420; // the rest shared in proportion to the bytes
constexpr int BandPx = 24;   // above or below the memory, for what lies outside it
constexpr int TopY = 72;
constexpr int FlashX = 110, FlashW = 120;
constexpr int LaneX = 604, LaneW = 50; // type 1 at LaneX, type 2 at LaneX + LaneW
constexpr int SramX = 1080, SramW = 100;
constexpr int LabelGap = 6, LineSpacing = 12;
constexpr int Width = 1580;

// Addresses to heights on one side of the picture: each stretch between two
// neighbouring boundaries is MinPx high plus its share of ScalePx.
class Scale
{
  public:
    // Collects the ends of all spans that lie inside the memory as cuts, then walks them from the
    // highest address down, since y grows downwards. For 0x08000000 to 0x08010000 with one span
    // ending at 0x08004000, the top is at y 72, the cut at 72 + 14 + 315 = 401 and the bottom at
    // 401 + 14 + 105 = 520.
    Scale(uint64_t lo, uint64_t hi, const std::vector<Span> &spans) : lo_(lo), hi_(hi)
    {
        std::set<uint64_t> cuts = {lo, hi};
        for (const Span &s : spans) {
            above_ = above_ || s.end > hi || s.start > hi;
            below_ = below_ || s.start < lo;
            for (uint64_t a : {s.start, s.end}) {
                if (a > lo && a < hi) {
                    cuts.insert(a);
                }
            }
        }
        // Room for the band above is reserved only when a span reaches past hi, and it shifts the
        // whole memory down.
        int y = TopY + (above_ ? BandPx : 0);
        for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
            if (it != cuts.rbegin()) {
                const uint64_t bytes = *std::prev(it) - *it;
                // The product is formed before the division, in 64 bits, so small stretches keep
                // their share; what is left over is rounded down.
                y += MinPx + static_cast<int>(bytes * ScalePx / (hi - lo));
            }
            y_[*it] = y;
        }
        bottom_ = y + (below_ ? BandPx : 0);
    }

    // Addresses outside the memory are clamped to its edges. Both edges are in the map, so
    // lower_bound finds an entry. Between two cuts the height is interpolated: with cuts at y 520
    // for 0x08000000 and y 401 for 0x08004000, address 0x08002000 gives 520 - 59 = 461.
    int Y(uint64_t a) const
    {
        a = std::clamp(a, lo_, hi_);
        const auto hiIt = y_.lower_bound(a);
        if (hiIt->first == a) {
            return hiIt->second;
        }
        const auto loIt = std::prev(hiIt);
        return loIt->second - static_cast<int>((a - loIt->first) *
                                               static_cast<uint64_t>(loIt->second - hiIt->second) /
                                               (hiIt->first - loIt->first));
    }

    struct Rect {
        int y, h;
    };

    // Where a span is drawn: its part inside, and a band for each part outside.
    std::vector<Rect> Rects(const Span &s, bool fault) const
    {
        std::vector<Rect> r;
        // An empty span has no height of its own, so it becomes a thin line centred on its
        // address, thicker for a fault. Outside the memory it sits in the middle of the band.
        if (s.start == s.end) {
            const int h = fault ? 4 : 2;
            const int y = s.start > hi_   ? TopY + BandPx / 2
                          : s.start < lo_ ? bottom_ - BandPx / 2
                                          : Y(s.start);
            r.push_back({y - h / 2, h});
            return r;
        }
        // A span can give up to three rectangles, pushed from top to bottom: the band above, the
        // part inside and the band below. Regions relies on this order when it puts the label
        // beside the first one.
        if (s.end > hi_) {
            r.push_back({TopY, BandPx});
        }
        const uint64_t a = std::max(s.start, lo_);
        const uint64_t b = std::min(s.end, hi_);
        // Fails for a span wholly outside the memory, which then has just its band.
        if (a < b) {
            r.push_back({Y(b), Y(a) - Y(b)});
        }
        if (s.start < lo_) {
            // The lower edge of the memory is where the band below begins. The constructor left
            // room for it only if it was given this span, so the same spans must go to both.
            r.push_back({Y(lo_), BandPx});
        }
        return r;
    }

    // Public because Drawing reads the heights, the band flags and the bottom directly. The map
    // holds each cut address with its y; bottom_ includes the band below.
    uint64_t lo_, hi_;
    bool above_ = false, below_ = false;
    std::map<uint64_t, int> y_;
    int bottom_ = 0;
};

struct XRange {
    int x, w;
};

// The horizontal place of a span. In the blocks column a lane that is neither of the two installed
// types spans both lanes, so such a block or fault stays visible.
XRange Place(const Span &s)
{
    switch (s.column) {
    case Column::Flash:
        return {FlashX, FlashW};
    case Column::Blocks:
        return s.lane == BLOCK_TYPES_BOOT_FLASH   ? XRange{LaneX, LaneW}
               : s.lane == BLOCK_TYPES_DATA_FLASH ? XRange{LaneX + LaneW, LaneW}
                                                  : XRange{LaneX, 2 * LaneW};
    case Column::Sram:
        return {SramX, SramW};
    case Column::None:
        break;
    }
    return {0, 0};
}

// In SVG the y of a text is its baseline, so callers add a few pixels to centre it on a point.
struct Label {
    int x, y;
    std::string text;
    bool end; // right-aligned at x
};

// Moves labels down so that no two of one column overlap.
void Spread(std::vector<Label> &labels)
{
    // A stable sort keeps labels of equal height in the order they were added, which is map order.
    std::stable_sort(labels.begin(), labels.end(),
                     [](const Label &a, const Label &b) { return a.y < b.y; });
    for (size_t i = 1; i < labels.size(); ++i) {
        // Compares with the neighbour's already moved position, so one push carries on down the
        // column: labels at 100, 103 and 105 end at 100, 111 and 122.
        labels[i].y = std::max(labels[i].y, labels[i - 1].y + LineSpacing - 1);
    }
}

// Only the label's text is escaped. The extra attributes go into the tag as they are and must
// begin with a space. The text is joined outside the buffer, so its length is not limited by it.
std::string Text(const Label &l, const char *extra = "")
{
    char head[96];
    snprintf(head, sizeof head, "<text x=\"%d\" y=\"%d\"%s%s>", l.x, l.y,
             l.end ? " text-anchor=\"end\"" : "", extra);
    return head + XmlText(l.text) + "</text>\n";
}

// Builds one rectangle. With a span it also carries the exact addresses, which the pixel heights
// cannot give back. The id and class are not escaped, so they must be plain names; the title may
// hold any text.
std::string RectXml(const char *id, const char *cls, int x, int y, int w, int h, Paint paint,
                    const Span *span, const std::string &title)
{
    char s[320];
    std::string attrs;
    if (span != nullptr) {
        snprintf(s, sizeof s, " data-start=\"%s\" data-end=\"%s\"", Hex8(span->start).c_str(),
                 Hex8(span->end).c_str());
        // Copied out now, because the same buffer is used again for the tag itself.
        attrs = s;
        if (span->column == Column::Blocks) {
            attrs += " data-lane=\"" + std::to_string(span->lane) + "\"";
        }
    }
    snprintf(
        s, sizeof s,
        "<rect id=\"%s\" class=\"%s\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"", id,
        cls, x, y, w, h, PaintColour(paint));
    std::string out = s + attrs;
    if (title.empty()) {
        return out + "/>\n";
    }
    return out + "><title>" + XmlText(title) + "</title></rect>\n";
}

// Gathers the spans that one scale must show. The flash and blocks columns share a scale, so an
// address has the same height in both. Faults are included so that their ends become cuts and
// those outside the memory get a band; faults without a column have no place to cut.
std::vector<Span> SpansIn(const MemoryMap &map, bool sram)
{
    std::vector<Span> spans;
    for (const Region &r : map.regions) {
        if ((r.at.column == Column::Sram) == sram) {
            spans.push_back(r.at);
        }
    }
    for (const Fault &f : map.faults) {
        if (f.at.column != Column::None && (f.at.column == Column::Sram) == sram) {
            spans.push_back(f.at);
        }
    }
    return spans;
}

// Gathers the picture as text. The two scales are fixed at construction, and each drawing method
// appends to body_, so what is called later lies on top. Regions fills labels_ for Labels, and
// Legend sets y_, from which FaultList and then Document continue. The map is held by reference
// and must outlive the object.
class Drawing
{
  public:
    explicit Drawing(const MemoryMap &map)
        : map_(map), flash_(QLN_FLASH_BASE, map.device.flashTop(), SpansIn(map, false)),
          sram_(QLN_SRAM_BASE, QLN_SRAM_BASE + QLN_SRAM_SIZE, SpansIn(map, true))
    {
    }

    // Empty lanes and free SRAM, for the regions to be drawn over.
    void Lanes()
    {
        // The top address has the smaller y, so heights below are bottom minus top. The lanes take
        // theirs from the flash scale.
        const int top = flash_.Y(map_.device.flashTop()), bottom = flash_.Y(QLN_FLASH_BASE);
        const int sramTop = sram_.Y(QLN_SRAM_BASE + QLN_SRAM_SIZE);
        const int sramBottom = sram_.Y(QLN_SRAM_BASE);
        body_ += "<g id=\"lanes\">\n";
        for (int lane = 1; lane <= 2; ++lane) {
            char s[200];
            snprintf(s, sizeof s,
                     "<rect id=\"lane-%d\" class=\"lane\" data-lane=\"%d\" x=\"%d\" y=\"%d\" "
                     "width=\"%d\" height=\"%d\" fill=\"%s\"/>\n",
                     lane, lane, LaneX + (lane - 1) * LaneW, top, LaneW, bottom - top,
                     PaintColour(Paint::Erased));
            body_ += s;
        }
        char s[200];
        snprintf(s, sizeof s,
                 "<rect id=\"sram-free\" class=\"free\" x=\"%d\" y=\"%d\" width=\"%d\" "
                 "height=\"%d\" fill=\"%s\"/>\n",
                 SramX, sramTop, SramW, sramBottom - sramTop, PaintColour(Paint::Erased));
        body_ += s;
        body_ += "</g>\n";
    }

    // The regions of one column, each with its label beside the column.
    void Regions(const char *id, Column column)
    {
        body_ += std::string("<g id=\"") + id + "\">\n";
        int k = 0;
        for (const Region &r : map_.regions) {
            if (r.at.column != column) {
                continue;
            }
            const XRange x = Place(r.at);
            // The counter advances only for regions of this column, so ids run from 0 without gaps
            // whatever other columns the map lists in between.
            const std::string rid = std::string(id) + "-" + std::to_string(k++);
            const std::vector<Scale::Rect> rects = ScaleOf(r.at).Rects(r.at, false);
            for (const Scale::Rect &rect : rects) {
                body_ +=
                    RectXml(rid.c_str(), (std::string("region ") + PaintClass(r.paint)).c_str(),
                            x.x, rect.y, x.w, rect.h, r.paint, &r.at, r.label);
            }
            // The label goes beside the topmost rectangle, which is the band if the region reaches
            // above the memory.
            const int mid = rects.empty() ? 0 : rects.front().y + rects.front().h / 2;
            // Labels stay clear of the next column (monospace, 6 px a character).
            const size_t room = column == Column::Flash ? 60 : column == Column::Blocks ? 48 : 64;
            // A longer label is cut so that the dots fit in the room too: 57 characters plus three
            // dots for flash. There the text starts at x 236 and 60 characters of 6 px end at 596,
            // short of the lanes at 604. In the SRAM column 64 characters from 1186 end at 1570,
            // inside the width of 1580.
            const std::string text =
                r.label.size() <= room ? r.label : r.label.substr(0, room - 3) + "...";
            const int lx = column == Column::Flash    ? FlashX + FlashW + LabelGap
                           : column == Column::Blocks ? LaneX + 2 * LaneW + LabelGap
                                                      : SramX + SramW + LabelGap;
            // The column's value is the index, so the three drawn columns must have the values 0
            // to 2.
            labels_[static_cast<int>(column)].push_back({lx, mid + 3, text, false});
        }
        body_ += "</g>\n";
    }

    // Every fault in red where it is, numbered as in the list.
    void Faults()
    {
        body_ += "<g id=\"faults\">\n";
        for (size_t i = 0; i < map_.faults.size(); ++i) {
            const Fault &f = map_.faults[i];
            // A fault without a place is not drawn but keeps its number: if the second of three
            // has none, the picture shows 1 and 3, and the list names all three.
            if (f.at.column == Column::None) {
                continue;
            }
            const XRange x = Place(f.at);
            const std::string id = "fault-" + std::to_string(i + 1);
            for (const Scale::Rect &rect : ScaleOf(f.at).Rects(f.at, true)) {
                body_ += RectXml(id.c_str(), "fault", x.x, rect.y, x.w, rect.h, Paint::Fault, &f.at,
                                 "fault " + std::to_string(i + 1) + ": " + f.what);
            }
        }
        body_ += "</g>\n";
    }

    // Addresses at every boundary, left of each memory.
    void Addresses()
    {
        body_ += "<g id=\"addresses\" fill=\"#000000\">\n";
        for (const Scale *s : {&flash_, &sram_}) {
            const int x = (s == &flash_ ? FlashX : SramX) - LabelGap;
            // Far enough above the picture that the topmost address passes the distance test.
            int last = -100;
            for (auto it = s->y_.rbegin(); it != s->y_.rend(); ++it) {
                // Keeps neighbouring addresses from overlapping. Cuts are at least MinPx, 14 px,
                // apart and 11 are asked for here, so none is dropped with these constants; a
                // MinPx below 11 would begin to lose some.
                if (it->second - last >= LineSpacing - 1) {
                    body_ += Text({x, it->second + 3, Hex8(it->first), true});
                    last = it->second;
                }
            }
            const char *what = s == &flash_ ? "flash" : "SRAM";
            if (s->above_) {
                body_ += Text({x, TopY + BandPx / 2 + 3, std::string("above ") + what, true});
            }
            if (s->below_) {
                body_ += Text({x, s->bottom_ - BandPx / 2 + 3, std::string("below ") + what, true});
            }
        }
        body_ += "</g>\n";
    }

    // Needs all columns' regions drawn first, since they supply the labels. Each column is spread
    // by itself, because labels in different columns cannot collide.
    void Labels()
    {
        body_ += "<g id=\"labels\" fill=\"#000000\">\n";
        for (std::vector<Label> &labels : labels_) {
            Spread(labels);
            for (const Label &l : labels) {
                body_ += Text(l);
            }
        }
        body_ += "</g>\n";
    }

    // One swatch per paint, below the memories.
    void Legend()
    {
        // Starts below the deeper of the two memories, as their heights differ with the number of
        // cuts.
        y_ = std::max(flash_.bottom_, sram_.bottom_) + 30;
        const struct {
            Paint paint;
            std::string name;
        } legend[] = {
            {Paint::BootStub, "boot stub: --stub at " + Hex8(QLN_FLASH_BASE) + ", type-1 blocks"},
            {Paint::Application, "application: type-2 blocks"},
            {Paint::RamFlasher, "RAM flasher: the type-0 block the boot stub copies"},
            {Paint::RamFlasherIdle, "RAM flasher: a type-0 block it does not copy"},
            {Paint::Checksum, "image: stored checksum"},
            {Paint::Terminator, "image: terminator"},
            {Paint::Directory, "image: directory"},
            {Paint::Erased, "erased flash, free SRAM, no block"},
            {Paint::Data, "other data"},
            {Paint::ImagePages, "flash pages of the image"},
            {Paint::StackTop, "RAM flasher's stack top"},
            {Paint::Fault, "fault"},
        };
        body_ += "<g id=\"legend\">\n";
        int i = 0;
        for (const auto &entry : legend) {
            // Three entries to a row, filled from left to right: entry 4 goes to column 1 at x 110
            // + 440 = 550 and to row 1, 18 px below the first.
            const int lx = FlashX + i % 3 * 440;
            const int ly = y_ + i / 3 * 18;
            ++i;
            const std::string id = std::string("legend-") + PaintClass(entry.paint);
            body_ += RectXml(id.c_str(), "legend", lx, ly, 12, 12, entry.paint, nullptr, "");
            body_ += Text({lx + 18, ly + 10, entry.name, false}, " fill=\"#000000\"");
        }
        body_ += "</g>\n";
        // Adding 2 rounds the division up, so a partly filled last row counts in full. Twelve
        // entries make 4 rows, which move y_ on by 82.
        y_ += (i + 2) / 3 * 18 + 10;
    }

    // Lists every fault of the map, also those without a place in the picture, and moves y_ down
    // by 14 px for each, so the picture grows with the list.
    void FaultList()
    {
        body_ += "<g id=\"fault-list\" fill=\"#000000\">\n";
        if (map_.faults.empty()) {
            body_ += Text({FlashX, y_ + 10, "No faults.", false});
        } else {
            body_ += Text({FlashX, y_ + 10, "Faults, drawn in red where they are:", false});
            for (size_t i = 0; i < map_.faults.size(); ++i) {
                y_ += LineSpacing + 2;
                body_ += Text(
                    {FlashX, y_ + 10, std::to_string(i + 1) + ". " + map_.faults[i].what, false});
            }
        }
        y_ += LineSpacing + 4;
        body_ += "</g>\n";
    }

    // The picture: its frame, title and headings around what was drawn.
    std::string Document(const std::string &title) const
    {
        // Taken from y_ after the legend and the list have moved it; called earlier, it would cut
        // them off.
        const int height = y_ + 16;
        char head[600];
        snprintf(head, sizeof head,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                 "viewBox=\"0 0 %d %d\" font-family=\"monospace\" font-size=\"10\">\n",
                 Width, height, Width, height);
        std::string svg = head;
        // A title directly under the root names the document as a whole, whereas those inside
        // rectangles describe just their shape.
        svg += "<title>" + XmlText("Memory map: " + title) + "</title>\n";
        char bg[160];
        snprintf(bg, sizeof bg,
                 "<rect id=\"background\" x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" "
                 "fill=\"#FFFFFF\"/>\n",
                 Width, height);
        svg += bg;
        svg += "<g id=\"headings\" fill=\"#000000\">\n";
        svg += Text({FlashX, 20, title, false}, " font-size=\"13\"");
        svg += Text({FlashX, 38,
                     "Higher addresses at the top. Not to scale: each stretch between two "
                     "addresses shown is at least " +
                         std::to_string(MinPx) + " px high, the rest in proportion to its bytes.",
                     false});
        svg += Text({FlashX, 62, "flash as programmed", false});
        svg += Text({LaneX, 62, "blocks where they are installed: type 1 | type 2", false});
        svg += Text({SramX, 62, "SRAM after the boot stub's copy", false});
        svg += "</g>\n";
        return svg + body_ + "</svg>\n";
    }

  private:
    // Everything but SRAM uses the flash scale, matching the split in SpansIn. A different split
    // here would look up spans whose ends were never made cuts.
    const Scale &ScaleOf(const Span &s) const
    {
        return s.column == Column::Sram ? sram_ : flash_;
    }

    const MemoryMap &map_;
    const Scale flash_, sram_;
    std::string body_;
    std::vector<Label> labels_[3]; // by column: flash, blocks, SRAM
    int y_ = 0;                    // below the memories: where the legend and the list go
};

} // namespace

// The order of the calls is part of the result. Faults come after all regions so that none is
// hidden under one, and the labels and addresses follow so that they stay readable over the red.
std::string MapSvg(const MemoryMap &map, const std::string &title)
{
    Drawing d(map);
    d.Lanes();
    d.Regions("flash", Column::Flash);
    d.Regions("blocks", Column::Blocks);
    d.Regions("sram", Column::Sram);
    d.Faults();
    d.Addresses();
    d.Labels();
    d.Legend();
    d.FaultList();
    return d.Document(title);
}
