// The online firmware update end to end in virtual time: its register
// sequence and waits, the console lines, and what the card's flash holds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/sim_fixture.h"
#include "support/stdout_capture.h"

namespace {

using xeltest::BAR2;
using xeltest::registerTrace;
using xeltest::resourceOfType;
using xeltest::Seq;
namespace fl = xeltest::fl;

// Address where the image starts in flash. The image area is 0x200000 bytes, so it ends just below
// 0x600000.
constexpr std::uint32_t kImage = 0x400000;
constexpr std::size_t kArea = XEL_IMAGE_AREA_SIZE;

// Image bytes with every value, 0xFF and 0x00 included.
std::vector<std::uint8_t> imageOf(std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    // The factor 7 is odd, so any 256 consecutive bytes within one chunk take 256 different
    // values. Adding i / 256 shifts each chunk by one against the chunk before: byte 0 is 0x00,
    // byte 256 is 0x01. Neighbouring chunks written in the wrong order therefore show up when the
    // flash is compared.
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    return bytes;
}

class OnlineUpdate : public xeltest::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        char pattern[] = "/tmp/xelpxi-update-XXXXXX";
        // mkdtemp replaces the X characters inside pattern itself, which is why pattern is a
        // writable array and dir_ is set only after success.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // The overload with an error code reports a failed removal through ec instead of throwing,
        // so the base class TearDown still runs.
        std::filesystem::remove_all(dir_, ec);
        SimTest::TearDown();
    }

    // Every call writes the same file name, so a second image in one test replaces the first.
    std::string writeImage(const std::vector<std::uint8_t> &bytes) {
        const std::string path = dir_ + "/image.rbf";
        std::FILE *f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        // data() of an empty vector may be null, so an empty image skips fwrite and leaves a file
        // of 0 bytes.
        if (!bytes.empty()) {
            EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        }
        std::fclose(f);
        return path;
    }

    // Runs the update and returns its result; the console output goes to out.
    int update(XelHandle vi, const std::string &path, std::string &out) {
        int result = 0;
        out = xeltest::captureStdout([&] { result = XEL_OnlineUpdate(vi, path.c_str()); });
        return result;
    }

    std::vector<std::uint8_t> flashAt(int type, std::uint32_t address, std::size_t count) {
        std::vector<std::uint8_t> bytes(count);
        EXPECT_EQ(xelsim_flash_read(resourceOfType(type).c_str(), address, bytes.data(), count), 0);
        return bytes;
    }

    // The sectors erased are exactly the 32 of the image area.
    void expectOnlyImageAreaErased(int type) {
        const std::string res = resourceOfType(type);
        EXPECT_EQ(xelsim_flash_erase_count(res.c_str()), 32);
        // Walks 128 sectors of 64 KiB, on both sides of the area. 0x400000 to 0x5F0000 inclusive
        // gives 0x1F + 1 = 32 sectors, which has to agree with the total count above.
        for (std::uint32_t sector = 0; sector < 0x800000; sector += 0x10000) {
            const bool inArea = sector >= 0x400000 && sector <= 0x5F0000;
            EXPECT_EQ(xelsim_flash_sector_erased(res.c_str(), sector), inArea ? 1 : 0) << std::hex << sector;
        }
    }

    std::string dir_;
};

// The card side of an update around its chunks: begin, probe read, FIFO
// reset, remote-update controller, status command and erase.
Seq updatePrologue() {
    Seq s;
    s.out32(BAR2, fl::FLASH_UPDATE, 1);
    // The probe reads 256 bytes from the start of the image area while its old contents are still
    // there; the erase comes last in this sequence.
    s.out32(BAR2, fl::RD_ADDR, kImage).out32(BAR2, fl::RD_COUNT, 256).out32(BAR2, fl::RD_START, 1);
    for (int i = 0; i < 256; ++i) s.in32(BAR2, fl::RD_DATA);
    s.out32(BAR2, fl::FIFO_RESET, 1);
    auto ruRead = [&s](std::uint64_t p) { s.out32(BAR2, fl::RU_PARAM, p).out32(BAR2, fl::RU_READ, 1).in32(BAR2, fl::RU_RESULT); };
    auto ruWrite = [&s](std::uint64_t p, std::uint64_t v) {
        s.out32(BAR2, fl::RU_PARAM, p).out32(BAR2, fl::RU_DATA, v).out32(BAR2, fl::RU_WRITE, 1);
    };
    ruRead(0);
    // Each of the four parameters is written and then read back before the next one.
    // SixHundredBytesEveryStepInOrder checks the same values again in the simulated card after the
    // update.
    ruWrite(5, 1);
    ruRead(5);
    ruWrite(3, 1);
    ruRead(3);
    ruWrite(2, 312);
    ruRead(2);
    ruWrite(4, 0x40000);
    ruRead(4);
    s.out32(BAR2, fl::RDSR, 2);
    // Each sector gets its own write enable before its address and start, so the loop adds 32
    // groups of three writes.
    for (std::uint64_t sector = 0x400000; sector <= 0x5F0000; sector += 0x10000)
        s.out32(BAR2, fl::WREN, 1).out32(BAR2, fl::SE_ADDR, sector).out32(BAR2, fl::SE_START, 1);
    return s;
}

// Register accesses of one programming pass. The flash address goes through RD_ADDR, the register
// the reads use too, and the data goes byte by byte into the FIFO before the start. With n = 0 the
// bytes pointer is not touched and may be null, but address, count and start are still expected.
Seq chunk(std::uint64_t address, const std::uint8_t *bytes, std::size_t n) {
    Seq s;
    s.out32(BAR2, fl::RD_ADDR, address).out32(BAR2, fl::WR_COUNT, n);
    for (std::size_t i = 0; i < n; ++i) s.out8(BAR2, fl::WR_FIFO, bytes[i]);
    return s.out8(BAR2, fl::WR_START, 1);
}

// After the last pass the update reads 16 bytes back from the start of the image.
Seq updateEpilogue() {
    Seq s;
    s.out32(BAR2, fl::RD_ADDR, kImage).out32(BAR2, fl::RD_COUNT, 16).out32(BAR2, fl::RD_START, 1);
    for (int i = 0; i < 16; ++i) s.in32(BAR2, fl::RD_DATA);
    return s;
}

TEST_F(OnlineUpdate, SixHundredBytesEveryStepInOrder) {
    const XelHandle vi = openType(XEL_TYPE_7350K);
    const auto image = imageOf(600);
    std::string out;
    EXPECT_EQ(update(vi, writeImage(image), out), 600);

    EXPECT_EQ(out,
              "erase 1 over\r\n"
              "while 1 tempLen 256 len 256 addr 400000\r\n"
              "while 2 tempLen 512 len 256 addr 400100\r\n"
              "while 3 tempLen 600 len 88 addr 400200\r\n"
              "totalLen = 600\r\n");
    Seq expected = updatePrologue();
    expected.append(chunk(0x400000, image.data(), 256))
        .append(chunk(0x400100, image.data() + 256, 256))
        .append(chunk(0x400200, image.data() + 512, 88))
        .append(updateEpilogue());
    EXPECT_ACCESSES(registerTrace(), expected);

    // The waits before the erase add up to 1005 ms. The 32 sectors take 5000 ms each, 160000 ms in
    // all, and the end adds 3 * 6 + 1000 = 1018 ms, which gives the 162023 ms expected below. The
    // three waits of 6 ms match the three passes of a 600-byte image.
    std::vector<int> waits = {1000, 1, 1, 1, 1, 1, 0};
    for (int k = 0; k < 32; ++k) waits.insert(waits.end(), {0, 5000});
    waits.insert(waits.end(), {6, 6, 6, 1000});
    EXPECT_EQ(clock.waits(), waits);
    EXPECT_EQ(clock.totalMs(), 162023);

    EXPECT_EQ(flashAt(5, kImage, 600), image);
    // The byte right after the image, at 0x400258, still reads as erased flash, so the short last
    // pass of 88 bytes wrote nothing beyond its data.
    EXPECT_EQ(flashAt(5, kImage + 600, 1), std::vector<std::uint8_t>{0xFF});
    expectOnlyImageAreaErased(5);
    const std::pair<int, std::uint32_t> parameters[] = {{5, 1}, {3, 1}, {2, 312}, {4, 0x40000}};
    for (auto [parameter, value] : parameters) {
        std::uint32_t got = 0;
        EXPECT_EQ(xelsim_remote_update_param(resourceOfType(XEL_TYPE_7350K).c_str(), parameter, &got), 0);
        EXPECT_EQ(got, value) << parameter;
    }
}

// A read ends the file only when it comes up short: a length that is a
// multiple of 256 ends with a pass of 0 bytes.
TEST_F(OnlineUpdate, LengthsThatFillWholeChunksEndWithAnEmptyPass) {
    struct Case {
        std::size_t length;
        const char *lastLines;
    } cases[] = {
        {512, "while 2 tempLen 512 len 256 addr 400100\r\nwhile 3 tempLen 512 len 0 addr 400200\r\ntotalLen = 512\r\n"},
        {1, "erase 1 over\r\nwhile 1 tempLen 1 len 1 addr 400000\r\ntotalLen = 1\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        // Each case needs a fresh simulator, because expectOnlyImageAreaErased expects exactly 32
        // erases and a second update on the same card would add to them.
        xelsim_reset();
        xelsim_trace_enable(1);
        const XelHandle vi = openType(XEL_TYPE_7351);
        const auto image = imageOf(c.length);
        std::string out;
        EXPECT_EQ(update(vi, writeImage(image), out), static_cast<int>(c.length));
        const std::string last = c.lastLines;
        // Without this check a shorter output would make the unsigned subtraction below wrap
        // around, and substr would throw instead of the test failing with a message.
        ASSERT_GE(out.size(), last.size());
        EXPECT_EQ(out.substr(out.size() - last.size()), last);
        EXPECT_EQ(flashAt(12, kImage, c.length), image);
        expectOnlyImageAreaErased(12);
    }
}

TEST_F(OnlineUpdate, TheEmptyPassProgramsNothing) {
    const XelHandle vi = openType(XEL_TYPE_7350K);
    const auto image = imageOf(512);
    std::string out;
    ASSERT_EQ(update(vi, writeImage(image), out), 512);
    // The third pass still writes its address, a count of 0 and the start, but puts nothing into
    // the FIFO. The flash check below shows that the bytes at 0x400200 stay erased.
    const Seq expected = updatePrologue()
                             .append(chunk(0x400000, image.data(), 256))
                             .append(chunk(0x400100, image.data() + 256, 256))
                             .append(chunk(0x400200, nullptr, 0))
                             .append(updateEpilogue());
    EXPECT_ACCESSES(registerTrace(), expected);
    EXPECT_EQ(flashAt(5, kImage + 512, 4), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(OnlineUpdate, AFullImageAreaFitsAndNothingPassesIt) {
    const XelHandle vi = openType(XEL_TYPE_7351K);
    xelsim_trace_enable(0);  // millions of accesses
    // 2097152 bytes make 8192 full passes, the last at 0x400000 + 8191 * 256 = 0x5FFF00. The end
    // of the file shows only in pass 8193, whose printed address 0x600000 lies just past the area,
    // so the byte there has to stay erased.
    const auto image = imageOf(kArea);
    std::string out;
    EXPECT_EQ(update(vi, writeImage(image), out), static_cast<int>(kArea));
    const std::string last =
        "while 8192 tempLen 2097152 len 256 addr 5fff00\r\n"
        "while 8193 tempLen 2097152 len 0 addr 600000\r\n"
        "totalLen = 2097152\r\n";
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
    EXPECT_EQ(flashAt(10, kImage, kArea), image);
    EXPECT_EQ(flashAt(10, 0x600000, 1), std::vector<std::uint8_t>{0xFF});
    expectOnlyImageAreaErased(10);
}

TEST_F(OnlineUpdate, IdentityRecordsSurvive) {
    const XelHandle vi = openType(XEL_TYPE_7390);
    // Puts known records on the card first. The two flash places saved below lie under 0x400000,
    // outside the erased sectors, and are compared byte for byte and then read through the
    // library. The hardware number given as "25" comes back as "2.5".
    ASSERT_EQ(XEL_SetCardSN(vi, "12345678", "25"), 0);
    const auto snBefore = flashAt(11, 0x1F0000, 16);
    const auto hwBefore = flashAt(11, 0x1E0000, 16);
    std::string out;
    ASSERT_EQ(update(vi, writeImage(imageOf(600)), out), 600);
    EXPECT_EQ(flashAt(11, 0x1F0000, 16), snBefore);
    EXPECT_EQ(flashAt(11, 0x1E0000, 16), hwBefore);
    std::uint32_t serial = 0;
    char text[4] = {};
    EXPECT_EQ(XEL_GetCardSN(vi, &serial), 0);
    EXPECT_EQ(serial, 12345678u);
    EXPECT_EQ(XEL_GetHWVersion(vi, text), 0);
    EXPECT_STREQ(text, "2.5");
}

// Files that cannot be used never reach the card: not opened ("open error"),
// not readable (a directory), or larger than the image area.
TEST_F(OnlineUpdate, UnusableFilesLeaveTheCardUntouched) {
    const XelHandle vi = openType(XEL_TYPE_7350K);
    const std::string tooLong = writeImage(imageOf(kArea + 1));
    // Opening the card may leave accesses in the trace, so it is emptied here and the check at the
    // end sees only the failed updates.
    clearTrace();
    struct Case {
        std::string path;
        std::string out;
    } cases[] = {
        {dir_ + "/missing.rbf", "open error\r\n"},
        {"", "open error\r\n"},
#if defined(_WIN32)
        {dir_, "open error\r\n"},  // Windows opens no folder as a file
#else
        {dir_, ""},
#endif
        {tooLong, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        std::string out;
        // All these files give the same result code; only the console text tells a file that did
        // not open from one that was refused afterwards.
        EXPECT_EQ(update(vi, c.path, out), XEL_ERR_NO_CARD);
        EXPECT_EQ(out, c.out);
    }
    // A null path is handled like a file that does not open. After all attempts the card must show
    // no register access, no wait and no erased sector.
    int result = 0;
    EXPECT_EQ(xeltest::captureStdout([&] { result = XEL_OnlineUpdate(vi, nullptr); }), "open error\r\n");
    EXPECT_EQ(result, XEL_ERR_NO_CARD);
    EXPECT_TRUE(registerTrace().empty());
    EXPECT_TRUE(clock.waits().empty());
    EXPECT_EQ(xelsim_flash_erase_count(resourceOfType(XEL_TYPE_7350K).c_str()), 0);
}

TEST_F(OnlineUpdate, OtherCardTypesAreUnsupported) {
    const std::string path = writeImage(imageOf(600));
    // These eight types and the four in EveryUpdatableTypeGetsItsImage make up the types 1 to 12,
    // so a type that gains or loses the update has to move between the two lists.
    for (int type : {1, 2, 3, 4, 6, 7, 8, 9}) {
        SCOPED_TRACE(type);
        const XelHandle vi = openType(type);
        std::string out;
        EXPECT_EQ(update(vi, path, out), XEL_ERR_UNSUPPORTED);
        EXPECT_EQ(out, "");
    }
    std::string out;
    // The image file is good here, so the refusal comes from the handle alone, and again nothing
    // is printed.
    EXPECT_EQ(update(0xDEAD, path, out), XEL_ERR_INVALID_SESSION);
    EXPECT_TRUE(registerTrace().empty());
}

TEST_F(OnlineUpdate, EveryUpdatableTypeGetsItsImage) {
    // 1000 bytes are three full passes and one of 232 bytes, so each type handles both full and
    // short passes.
    const auto image = imageOf(1000);
    const std::string path = writeImage(image);
    for (int type : {5, 10, 11, 12}) {
        SCOPED_TRACE(type);
        const XelHandle vi = openType(type);
        std::string out;
        EXPECT_EQ(update(vi, path, out), 1000);
        EXPECT_EQ(flashAt(type, kImage, image.size()), image);
    }
}

}  // namespace
