// The system memory loader the chip runs with BOOT0 high, over USART1 from
// an in-process host end: each command of the loader's USART protocol as a
// host sends it, answered byte for byte, and what it does to flash and SRAM.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qln_emu.h"
#include "serial_hosts.h"

namespace
{

using namespace qln::emu;

constexpr u8 ACK = 0x79;
constexpr u8 NACK = 0x1F;

// A chip with BOOT0 high and a host on USART1.
struct Chip {
    Machine m{32};
    PipeHost host{115200};
    size_t seen = 0; // bytes of the host's received() already looked at

    Chip()
    {
        m.setBoot0(true);
        m.attachSerial(&host);
        m.switchOn();
    }

    // Sends bytes and returns the n bytes that come back, running the chip
    // in slices of 1 ms (at most 200 ms).
    std::vector<u8> talk(const std::vector<u8> &send, size_t n)
    {
        host.send(send);
        for (int i = 0; i < 200 && host.received().size() < seen + n; ++i) {
            last = m.runFor(cyclesOfMs(1));
        }
        const std::vector<u8> all = host.received();
        const std::vector<u8> got(all.begin() + static_cast<long>(std::min(seen, all.size())),
                                  all.end());
        seen = all.size();
        return got;
    }

    Result last{};
};

std::vector<u8> addr(u32 a)
{
    const u8 b[4] = {static_cast<u8>(a >> 24), static_cast<u8>(a >> 16), static_cast<u8>(a >> 8),
                     static_cast<u8>(a)};
    return {b[0], b[1], b[2], b[3], static_cast<u8>(b[0] ^ b[1] ^ b[2] ^ b[3])};
}

// Count byte N - 1, the bytes, and their checksum.
std::vector<u8> block(const std::vector<u8> &data)
{
    std::vector<u8> out{static_cast<u8>(data.size() - 1)};
    u8 sum = out[0];
    for (const u8 b : data) {
        out.push_back(b);
        sum ^= b;
    }
    out.push_back(sum);
    return out;
}

struct Step {
    std::vector<u8> send;
    std::vector<u8> answer;
};

struct Case {
    const char *name;
    std::vector<Step> steps; // after the synchronisation
    std::function<void(Chip &)> check;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

const std::vector<u8> kData = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

const Case kCases[] = {
    {"GetListsVersion22AndItsCommands",
     {{{0x00, 0xFF},
       {ACK, 11, 0x22, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x43, 0x63, 0x73, 0x82, 0x92, ACK}}},
     nullptr},
    {"GetVersion", {{{0x01, 0xFE}, {ACK, 0x22, 0x00, 0x00, ACK}}}, nullptr},
    {"GetIdIsTheValueLineProduct", {{{0x02, 0xFD}, {ACK, 0x01, 0x04, 0x20, ACK}}}, nullptr},
    {"ACommandWithoutItsComplementIsNacked",
     {{{0x00, 0x00}, {NACK}}, {{0x02, 0xFD}, {ACK, 0x01, 0x04, 0x20, ACK}}},
     nullptr},
    {"AnUnknownCommandIsNacked", {{{0x44, 0xBB}, {NACK}}}, nullptr},
    {"WriteMemoryProgramsFlashAndReadMemoryReadsItBack",
     {{{0x31, 0xCE}, {ACK}},
      {addr(0x08001000), {ACK}},
      {block(kData), {ACK}},
      {{0x11, 0xEE}, {ACK}},
      {addr(0x08001000), {ACK}},
      {{0x07, 0xF8}, {ACK, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}}},
     [](Chip &c) {
         EXPECT_EQ(c.m.read(0x08001000, 8), kData);
         EXPECT_EQ(c.m.flashController().stats().programs, 4u) << "by halfword";
     }},
    {"WriteMemoryIntoSram",
     {{{0x31, 0xCE}, {ACK}}, {addr(0x20000400), {ACK}}, {block(kData), {ACK}}},
     [](Chip &c) { EXPECT_EQ(c.m.read(0x20000400, 8), kData); }},
    {"TheLoadersOwnSramIsRefused", {{{0x31, 0xCE}, {ACK}}, {addr(0x20000100), {NACK}}}, nullptr},
    {"AnAddressWithAWrongChecksumIsNacked",
     {{{0x11, 0xEE}, {ACK}}, {{0x08, 0x00, 0x00, 0x00, 0x00}, {NACK}}},
     nullptr},
    {"WriteMemoryOverProgrammedFlashIsNacked",
     {{{0x31, 0xCE}, {ACK}},
      {addr(0x08001000), {ACK}},
      {block(kData), {ACK}},
      {{0x31, 0xCE}, {ACK}},
      {addr(0x08001000), {ACK}},
      {block(kData), {NACK}}},
     nullptr},
    {"EraseOfPagesErasesThoseAlone",
     {{{0x31, 0xCE}, {ACK}},
      {addr(0x08001000), {ACK}},
      {block(kData), {ACK}},
      {{0x31, 0xCE}, {ACK}},
      {addr(0x08001400), {ACK}},
      {block(kData), {ACK}},
      {{0x43, 0xBC}, {ACK}},
      {{0x00, 0x04, 0x04}, {ACK}}},
     [](Chip &c) {
         EXPECT_EQ(c.m.read(0x08001000, 8), std::vector<u8>(8, 0xFF));
         EXPECT_EQ(c.m.read(0x08001400, 8), kData);
     }},
    {"GlobalEraseErasesAllFlash",
     {{{0x31, 0xCE}, {ACK}},
      {addr(0x08007F00), {ACK}},
      {block(kData), {ACK}},
      {{0x43, 0xBC}, {ACK}},
      {{0xFF, 0x00}, {ACK}}},
     [](Chip &c) {
         EXPECT_EQ(c.m.flash(), std::vector<u8>(32 * 1024, 0xFF));
         EXPECT_EQ(c.m.flashController().stats().massErases, 1u);
     }},
    {"ErasingAPageBeyondTheFlashIsNacked",
     {{{0x43, 0xBC}, {ACK}}, {{0x00, 40, 40}, {NACK}}},
     nullptr},
    {"ReadoutProtectionRefusesReadsUntilUnprotectErasesAll",
     {{{0x31, 0xCE}, {ACK}},
      {addr(0x08001000), {ACK}},
      {block(kData), {ACK}},
      {{0x82, 0x7D}, {ACK, ACK}},
      {{0x7F}, {ACK}}, // after the reset
      {{0x11, 0xEE}, {NACK}},
      {{0x92, 0x6D}, {ACK, ACK}},
      {{0x7F}, {ACK}},
      {{0x11, 0xEE}, {ACK}}},
     [](Chip &c) { EXPECT_EQ(c.m.read(0x08001000, 8), std::vector<u8>(8, 0xFF)); }},
    {"WriteProtectAndUnprotectTakeEffectAfterTheirReset",
     {{{0x63, 0x9C}, {ACK}},
      {block({0x01}), {ACK}},
      {{0x7F}, {ACK}},
      {{0x31, 0xCE}, {ACK}},
      {addr(0x08001000), {ACK}},
      {block(kData), {NACK}}, // sector 1 (pages 4 to 7) is protected
      {{0x73, 0x8C}, {ACK, ACK}},
      {{0x7F}, {ACK}},
      {{0x31, 0xCE}, {ACK}},
      {addr(0x08001000), {ACK}},
      {block(kData), {ACK}}},
     nullptr},
    {"GoStartsTheVectorPairWrittenToSram",
     {{{0x31, 0xCE}, {ACK}},
      // SP 0x20000C00, entry 0x20000409: a branch to itself at 0x20000408
      {addr(0x20000400), {ACK}},
      {block({0x00, 0x0C, 0x00, 0x20, 0x09, 0x04, 0x00, 0x20, 0xFE, 0xE7, 0x00, 0x00}), {ACK}},
      {{0x21, 0xDE}, {ACK}},
      {addr(0x20000400), {ACK}}},
     [](Chip &c) {
         const Result r = c.m.runFor(cyclesOfMs(1));
         EXPECT_EQ(r.stop, Stop::Idle) << r.error;
         EXPECT_EQ(r.pc, 0x20000408u);
         EXPECT_EQ(r.sp, 0x20000C00u);
     }},
};

class Loader : public ::testing::TestWithParam<Case>
{
};

INSTANTIATE_TEST_SUITE_P(Commands, Loader, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(Loader, AnswersAsTheProtocolSays)
{
    Chip c;
    ASSERT_EQ(c.talk({0x7F}, 1), std::vector<u8>{ACK}) << "0x7F sets the baud rate";
    int n = 0;
    for (const Step &s : GetParam().steps) {
        SCOPED_TRACE(++n);
        EXPECT_EQ(c.talk(s.send, s.answer.size()), s.answer);
    }
    if (GetParam().check) {
        GetParam().check(c);
    }
}

// Before 0x7F the loader answers nothing, and bytes it takes in time do
// not overrun: a host that never comes leaves it waiting.
TEST(LoaderLine, WaitsForTheHostAndSaysSoWhenItHangsUp)
{
    Chip c;
    EXPECT_TRUE(c.talk({0x00, 0xFF}, 1).empty());
    c.host.hangUp();
    const Result r = c.m.runFor(cyclesOfMs(1));
    EXPECT_EQ(r.stop, Stop::Idle);
    EXPECT_NE(r.error.find("the host has hung up"), std::string::npos) << r.error;
}

} // namespace
