#include "memory_map.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "blockimage.h"
#include "le.h"
#include "placement.h"
#include "qln_device.h"

namespace
{

std::string Bytes(uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

Paint PaintOfType(uint16_t type)
{
    switch (type) {
    case BLOCK_TYPES_BOOT_STATIC:
        return Paint::RamFlasher;
    case BLOCK_TYPES_BOOT_FLASH:
        return Paint::BootStub;
    case BLOCK_TYPES_DATA_FLASH:
        return Paint::Application;
    default:
        return Paint::Data;
    }
}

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

// Erased and programmed runs of flash from `from` up to `to`; erased gaps of
// fewer than 16 bytes belong to the data around them.
void AddFlashRuns(std::vector<Region> &out, const std::vector<uint8_t> &flash, uint32_t from,
                  uint32_t to)
{
    std::vector<std::pair<uint32_t, uint32_t>> data;
    uint32_t i = from - QLN_FLASH_BASE;
    const uint32_t end = to - QLN_FLASH_BASE;
    while (i < end) {
        if (flash[i] == 0xFF) {
            ++i;
            continue;
        }
        uint32_t last = i;
        for (uint32_t j = i + 1; j < end && j - last <= 16; ++j) {
            if (flash[j] != 0xFF) {
                last = j;
            }
        }
        data.emplace_back(i, last + 1);
        i = last + 1;
    }
    if (data.size() > 32) {
        data = {{data.front().first, data.back().second}};
    }
    uint32_t at = from - QLN_FLASH_BASE;
    auto add = [&](uint32_t a, uint32_t b, Paint paint) {
        std::string label =
            paint == Paint::Erased ? "erased, " + Bytes(b - a) : "data, " + Bytes(b - a);
        if (paint == Paint::Data && a == 0) {
            label += ": the program the flash path starts";
        }
        out.push_back(
            {{Column::Flash, 0, QLN_FLASH_BASE + a, QLN_FLASH_BASE + uint64_t{b}}, paint, label});
    };
    for (const auto &[a, b] : data) {
        if (at < a) {
            add(at, a, Paint::Erased);
        }
        add(a, b, Paint::Data);
        at = b;
    }
    if (at < end) {
        add(at, end, Paint::Erased);
    }
}

std::string Escape(const std::string &s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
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
            out += c;
        }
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
        int y = TopY + (above_ ? BandPx : 0);
        for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
            if (it != cuts.rbegin()) {
                const uint64_t bytes = *std::prev(it) - *it;
                y += MinPx + static_cast<int>(bytes * ScalePx / (hi - lo));
            }
            y_[*it] = y;
        }
        bottom_ = y + (below_ ? BandPx : 0);
    }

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
        if (s.start == s.end) {
            const int h = fault ? 4 : 2;
            const int y = s.start > hi_   ? TopY + BandPx / 2
                          : s.start < lo_ ? bottom_ - BandPx / 2
                                          : Y(s.start);
            r.push_back({y - h / 2, h});
            return r;
        }
        if (s.end > hi_) {
            r.push_back({TopY, BandPx});
        }
        const uint64_t a = std::max(s.start, lo_);
        const uint64_t b = std::min(s.end, hi_);
        if (a < b) {
            r.push_back({Y(b), Y(a) - Y(b)});
        }
        if (s.start < lo_) {
            r.push_back({Y(lo_), BandPx});
        }
        return r;
    }

    uint64_t lo_, hi_;
    bool above_ = false, below_ = false;
    std::map<uint64_t, int> y_;
    int bottom_ = 0;
};

struct XRange {
    int x, w;
};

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

struct Label {
    int x, y;
    std::string text;
    bool end; // right-aligned at x
};

// Moves labels down so that no two of one column overlap.
void Spread(std::vector<Label> &labels)
{
    std::stable_sort(labels.begin(), labels.end(),
                     [](const Label &a, const Label &b) { return a.y < b.y; });
    for (size_t i = 1; i < labels.size(); ++i) {
        labels[i].y = std::max(labels[i].y, labels[i - 1].y + LineSpacing - 1);
    }
}

std::string Text(const Label &l, const char *extra = "")
{
    char head[96];
    snprintf(head, sizeof head, "<text x=\"%d\" y=\"%d\"%s%s>", l.x, l.y,
             l.end ? " text-anchor=\"end\"" : "", extra);
    return head + Escape(l.text) + "</text>\n";
}

std::string RectXml(const char *id, const char *cls, int x, int y, int w, int h, Paint paint,
                    const Span *span, const std::string &title)
{
    char s[320];
    std::string attrs;
    if (span != nullptr) {
        snprintf(s, sizeof s, " data-start=\"%s\" data-end=\"%s\"", Hex8(span->start).c_str(),
                 Hex8(span->end).c_str());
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
    return out + "><title>" + Escape(title) + "</title></rect>\n";
}

} // namespace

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

MemoryMap BuildMap(const MapInput &in)
{
    MemoryMap m{in.device, {}, in.faults};
    const uint32_t top = in.device.flashTop();
    const uint32_t stubEnd = QLN_FLASH_BASE + in.stubBytes;

    // Flash as programmed: the stub, what lies above it, the image at the top.
    if (in.stubBytes != 0) {
        m.regions.push_back({{Column::Flash, 0, QLN_FLASH_BASE, stubEnd},
                             Paint::BootStub,
                             "boot stub (" + in.stubLabel + "), " + Bytes(in.stubBytes)});
    }
    AddFlashRuns(m.regions, in.flash, stubEnd, in.image != nullptr ? in.imageStart : top);
    if (in.image == nullptr) {
        return m;
    }
    const std::vector<uint8_t> &img = *in.image;
    const ImageCheck &c = *in.check;
    const size_t n = c.records.size();
    const uint64_t a0 = in.imageStart;
    auto flash = [&](uint64_t from, uint64_t to, Paint paint, const std::string &label) {
        m.regions.push_back({{Column::Flash, 0, a0 + from, a0 + to}, paint, label});
    };
    char crc[48];
    snprintf(crc, sizeof crc, "image: stored checksum 0x%04X", c.storedCrc);
    flash(0, std::min<size_t>(2, img.size()), Paint::Checksum, crc);
    size_t p = std::min<size_t>(2, img.size());
    for (size_t i = 0; i < n; ++i) {
        const ImageRecord &r = c.records[i];
        const size_t end = r.offset + qln_RecHeaderBytes + size_t{r.blksiz};
        flash(r.offset, end, PaintOfType(r.blktyp),
              "image: record of " + BlockName(i, n) + ", " + BlockTypeName(r.blktyp) + ", " +
                  Bytes(end - r.offset));
        p = end;
    }
    const size_t restEnd = c.terminator >= 0 ? static_cast<size_t>(c.terminator) : img.size();
    if (p < restEnd) {
        flash(p, restEnd, Paint::Data,
              "image: bytes not readable as records, " + Bytes(restEnd - p));
    }
    if (c.terminator >= 0) {
        const size_t t = static_cast<size_t>(c.terminator);
        flash(t, t + 4, Paint::Terminator, "image: terminator FFFFFFFF");
        if (t + 4 < img.size()) {
            const size_t words = (img.size() - t - 4) / 4;
            flash(t + 4, img.size(), Paint::Directory,
                  "image: directory, " + std::to_string(words) + (words == 1 ? " word" : " words") +
                      ((img.size() - t - 4) % 4 != 0 ? " and a fragment" : ""));
        }
    }

    // Blocks at the addresses they are installed to.
    const uint32_t page = qlnFlashPageOf(in.imageStart);
    m.regions.push_back({{Column::Blocks, 0, page, top},
                         Paint::ImagePages,
                         "image's flash pages: no flash block here"});
    for (size_t i = 0; i < n; ++i) {
        const ImageRecord &r = c.records[i];
        const Span at{Column::Blocks, static_cast<uint8_t>(r.blktyp), r.blkadr,
                      uint64_t{r.blkadr} + r.blksiz};
        const std::string what =
            BlockName(i, n) + " " + BlockTypeName(r.blktyp) + ", " + Bytes(r.blksiz);
        if (r.blktyp == BLOCK_TYPES_BOOT_FLASH || r.blktyp == BLOCK_TYPES_DATA_FLASH) {
            m.regions.push_back({at, PaintOfType(r.blktyp), what});
        } else if (r.blktyp != BLOCK_TYPES_BOOT_STATIC) {
            m.regions.push_back(
                {{Column::None, 0, at.start, at.end},
                 Paint::Data,
                 what + " (type " + std::to_string(r.blktyp) + "): the boot stub does not use it"});
        }
    }

    // SRAM: the copy the boot stub makes, drawn over the type-0 blocks it leaves.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < n; ++i) {
            const ImageRecord &r = c.records[i];
            const bool picked = static_cast<int>(i) == in.ramRecord;
            if (r.blktyp != BLOCK_TYPES_BOOT_STATIC || picked != (pass == 1)) {
                continue;
            }
            const std::string what = BlockName(i, n) + " RAM flasher, " + Bytes(r.blksiz);
            m.regions.push_back({{Column::Sram, 0, r.blkadr, uint64_t{r.blkadr} + r.blksiz},
                                 picked ? Paint::RamFlasher : Paint::RamFlasherIdle,
                                 what + (!picked         ? ", not copied"
                                         : in.ramStarted ? ", copied and started"
                                                         : ", not copied (flash path)")});
        }
    }
    if (in.ramRecord >= 0) {
        const ImageRecord &r = c.records[static_cast<size_t>(in.ramRecord)];
        if (r.blksiz >= 8) {
            const uint32_t sp = GetLe32(img.data() + r.offset + qln_RecHeaderBytes);
            m.regions.push_back({{Column::Sram, 0, sp, sp},
                                 Paint::StackTop,
                                 "stack top " + Hex8(sp) + " of " +
                                     BlockName(static_cast<size_t>(in.ramRecord), n)});
        }
    }
    return m;
}

void PrintTextMap(Report &out, const MemoryMap &map)
{
    struct Entry {
        const Span *at;
        std::string text;
    };
    std::vector<Entry> entries;
    for (const Region &r : map.regions) {
        entries.push_back({&r.at, r.label});
    }
    for (const Fault &f : map.faults) {
        entries.push_back({&f.at, "FAULT: " + f.what});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.at->start != b.at->start) {
            return a.at->start < b.at->start;
        }
        return static_cast<int>(a.at->column) < static_cast<int>(b.at->column);
    });
    out.Printf("Memory map, in address order (flash: as programmed; block: where a block is "
               "installed; SRAM: after the boot stub's copy):\n");
    for (const Entry &e : entries) {
        const std::string where = e.at->end > e.at->start
                                      ? Hex8(e.at->start) + "-" + Hex8(e.at->end - 1)
                                      : Hex8(e.at->start);
        static const char *const columns[] = {"flash", "block", "SRAM", "-"};
        out.Printf("  %-21s  %-5s  %s\n", where.c_str(), columns[static_cast<int>(e.at->column)],
                   e.text.c_str());
    }
}

std::string MapSvg(const MemoryMap &map, const std::string &title)
{
    const uint32_t top = map.device.flashTop();
    std::vector<Span> flashSpans, sramSpans;
    for (const Region &r : map.regions) {
        (r.at.column == Column::Sram ? sramSpans : flashSpans).push_back(r.at);
    }
    for (const Fault &f : map.faults) {
        if (f.at.column != Column::None) {
            (f.at.column == Column::Sram ? sramSpans : flashSpans).push_back(f.at);
        }
    }
    const Scale flash(QLN_FLASH_BASE, top, flashSpans);
    const Scale sram(QLN_SRAM_BASE, QLN_SRAM_BASE + QLN_SRAM_SIZE, sramSpans);
    auto scaleOf = [&](const Span &s) -> const Scale & {
        return s.column == Column::Sram ? sram : flash;
    };

    std::string body;
    std::vector<Label> flashLabels, blockLabels, sramLabels;
    auto group = [&](const char *id, Column column) {
        body += std::string("<g id=\"") + id + "\">\n";
        int k = 0;
        for (const Region &r : map.regions) {
            if (r.at.column != column) {
                continue;
            }
            const XRange x = Place(r.at);
            const std::string rid = std::string(id) + "-" + std::to_string(k++);
            for (const Scale::Rect &rect : scaleOf(r.at).Rects(r.at, false)) {
                body += RectXml(rid.c_str(), (std::string("region ") + PaintClass(r.paint)).c_str(),
                                x.x, rect.y, x.w, rect.h, r.paint, &r.at, r.label);
            }
            const std::vector<Scale::Rect> rects = scaleOf(r.at).Rects(r.at, false);
            const int mid = rects.empty() ? 0 : rects.front().y + rects.front().h / 2;
            // Labels stay clear of the next column (monospace, 6 px a character).
            const size_t room = column == Column::Flash ? 60 : column == Column::Blocks ? 48 : 64;
            const std::string text =
                r.label.size() <= room ? r.label : r.label.substr(0, room - 3) + "...";
            const Label l{column == Column::Flash    ? FlashX + FlashW + LabelGap
                          : column == Column::Blocks ? LaneX + 2 * LaneW + LabelGap
                                                     : SramX + SramW + LabelGap,
                          mid + 3, text, false};
            (column == Column::Flash    ? flashLabels
             : column == Column::Blocks ? blockLabels
                                        : sramLabels)
                .push_back(l);
        }
        body += "</g>\n";
    };

    // Lanes and free SRAM first, the regions over them.
    const int laneTop = flash.Y(top), laneBottom = flash.Y(QLN_FLASH_BASE);
    const int sramTop = sram.Y(QLN_SRAM_BASE + QLN_SRAM_SIZE), sramBottom = sram.Y(QLN_SRAM_BASE);
    body += "<g id=\"lanes\">\n";
    for (int lane = 1; lane <= 2; ++lane) {
        char s[200];
        snprintf(s, sizeof s,
                 "<rect id=\"lane-%d\" class=\"lane\" data-lane=\"%d\" x=\"%d\" y=\"%d\" "
                 "width=\"%d\" height=\"%d\" fill=\"%s\"/>\n",
                 lane, lane, LaneX + (lane - 1) * LaneW, laneTop, LaneW, laneBottom - laneTop,
                 PaintColour(Paint::Erased));
        body += s;
    }
    {
        char s[200];
        snprintf(s, sizeof s,
                 "<rect id=\"sram-free\" class=\"free\" x=\"%d\" y=\"%d\" width=\"%d\" "
                 "height=\"%d\" fill=\"%s\"/>\n",
                 SramX, sramTop, SramW, sramBottom - sramTop, PaintColour(Paint::Erased));
        body += s;
    }
    body += "</g>\n";
    group("flash", Column::Flash);
    group("blocks", Column::Blocks);
    group("sram", Column::Sram);

    body += "<g id=\"faults\">\n";
    for (size_t i = 0; i < map.faults.size(); ++i) {
        const Fault &f = map.faults[i];
        if (f.at.column == Column::None) {
            continue;
        }
        const XRange x = Place(f.at);
        const std::string id = "fault-" + std::to_string(i + 1);
        for (const Scale::Rect &rect : scaleOf(f.at).Rects(f.at, true)) {
            body += RectXml(id.c_str(), "fault", x.x, rect.y, x.w, rect.h, Paint::Fault, &f.at,
                            "fault " + std::to_string(i + 1) + ": " + f.what);
        }
    }
    body += "</g>\n";

    // Addresses at every boundary, left of each memory.
    body += "<g id=\"addresses\" fill=\"#000000\">\n";
    for (const Scale *s : {&flash, &sram}) {
        const int x = (s == &flash ? FlashX : SramX) - LabelGap;
        int last = -100;
        for (auto it = s->y_.rbegin(); it != s->y_.rend(); ++it) {
            if (it->second - last >= LineSpacing - 1) {
                body += Text({x, it->second + 3, Hex8(it->first), true});
                last = it->second;
            }
        }
        const char *what = s == &flash ? "flash" : "SRAM";
        if (s->above_) {
            body += Text({x, TopY + BandPx / 2 + 3, std::string("above ") + what, true});
        }
        if (s->below_) {
            body += Text({x, s->bottom_ - BandPx / 2 + 3, std::string("below ") + what, true});
        }
    }
    body += "</g>\n";

    body += "<g id=\"labels\" fill=\"#000000\">\n";
    for (std::vector<Label> *labels : {&flashLabels, &blockLabels, &sramLabels}) {
        Spread(*labels);
        for (const Label &l : *labels) {
            body += Text(l);
        }
    }
    body += "</g>\n";

    // Legend and the faults by number.
    int y = std::max(flash.bottom_, sram.bottom_) + 30;
    body += "<g id=\"legend\">\n";
    static const struct {
        Paint paint;
        const char *name;
    } legend[] = {
        {Paint::BootStub, "boot stub: --stub at 0x08000000, type-1 blocks"},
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
    for (size_t i = 0; i < sizeof legend / sizeof legend[0]; ++i) {
        const int lx = FlashX + static_cast<int>(i % 3) * 440;
        const int ly = y + static_cast<int>(i / 3) * 18;
        char id[32];
        snprintf(id, sizeof id, "legend-%s", PaintClass(legend[i].paint));
        body += RectXml(id, "legend", lx, ly, 12, 12, legend[i].paint, nullptr, "");
        body += Text({lx + 18, ly + 10, legend[i].name, false}, " fill=\"#000000\"");
    }
    y += 4 * 18 + 10;
    body += "</g>\n<g id=\"fault-list\" fill=\"#000000\">\n";
    if (map.faults.empty()) {
        body += Text({FlashX, y + 10, "No faults.", false});
        y += LineSpacing + 4;
    } else {
        body += Text({FlashX, y + 10, "Faults, drawn in red where they are:", false});
        for (size_t i = 0; i < map.faults.size(); ++i) {
            y += LineSpacing + 2;
            body +=
                Text({FlashX, y + 10, std::to_string(i + 1) + ". " + map.faults[i].what, false});
        }
        y += LineSpacing + 4;
    }
    body += "</g>\n";
    const int height = y + 16;

    char head[600];
    snprintf(head, sizeof head,
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
             "viewBox=\"0 0 %d %d\" font-family=\"monospace\" font-size=\"10\">\n",
             Width, height, Width, height);
    std::string svg = head;
    svg += "<title>" + Escape("Memory map: " + title) + "</title>\n";
    char bg[160];
    snprintf(
        bg, sizeof bg,
        "<rect id=\"background\" x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" fill=\"#FFFFFF\"/>\n",
        Width, height);
    svg += bg;
    svg += "<g id=\"headings\" fill=\"#000000\">\n";
    svg += Text({FlashX, 20, title, false}, " font-size=\"13\"");
    svg += Text({FlashX, 38,
                 "Higher addresses at the top. Not to scale: each stretch between two addresses "
                 "shown is at least 14 px high, the rest in proportion to its bytes.",
                 false});
    svg += Text({FlashX, 62, "flash as programmed", false});
    svg += Text({LaneX, 62, "blocks where they are installed: type 1 | type 2", false});
    svg += Text({SramX, 62, "SRAM after the boot stub's copy", false});
    svg += "</g>\n";
    return svg + body + "</svg>\n";
}
