// Reading a picture as a person sees it: the pixels of a PNG file (as
// rsvg-convert renders an SVG) and the element tree of an XML file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// An 8-bit RGB or RGBA PNG, not interlaced, decoded to 0xRRGGBB pixels.
// Throws std::runtime_error on anything else or on a damaged file (every
// chunk's CRC-32 and the zlib stream's Adler-32 are checked).
struct Png {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> rgb; // row by row from the top
    uint32_t At(uint32_t x, uint32_t y) const
    {
        return rgb.at(static_cast<size_t>(y) * width + x);
    }
};

Png ReadPng(const std::string &bytes);

// "#RRGGBB" as 0xRRGGBB.
uint32_t Colour(const std::string &hash);

struct XmlElement {
    std::string name;
    std::map<std::string, std::string> attrs;
    std::vector<XmlElement> children;
    std::string text; // character data directly inside, entities resolved

    std::string Attr(const std::string &key) const
    {
        const auto it = attrs.find(key);
        return it == attrs.end() ? "" : it->second;
    }
    // The first element below (or this one) with the id, nullptr when none.
    const XmlElement *ById(const std::string &id) const;
};

// Parses one root element after an optional XML declaration; throws
// std::runtime_error when the text is not well-formed XML.
XmlElement ParseXml(const std::string &text);
