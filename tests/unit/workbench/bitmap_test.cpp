/*
 * Checks the picture type and the functions built on it: cropping, scaling, grey conversion,
 * comparison, digests, hashing and saving, then the refusals of screen capture. Pictures are built
 * in memory by small helpers, with colours chosen so that the expected result can be worked out by
 * hand. The BMP tests also go through the temporary folder, and the capture tests replace the
 * desktop probe so that they end before a real screen is read.
 */
#include "workbench/bitmap.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>

#include "core/text_util.h"
#include "workbench/privilege.h"

namespace lmj {
namespace {

// A picture filled with one grey value (R = G = B, so GreyAt gives it back exactly).
Bitmap Uniform(int w, int h, int grey) {
    Bitmap b;
    b.width = w;
    b.height = h;
    // This fills alpha as well, so the loop below sets every fourth byte back to 255. The grey
    // weights 77, 151 and 28 add up to 256, so a pixel with three equal channels comes back
    // unchanged after the shift by 8.
    b.pixels.assign(static_cast<size_t>(w) * h * 4, static_cast<uint8_t>(grey));
    for (size_t i = 3; i < b.pixels.size(); i += 4) b.pixels[i] = 255;
    return b;
}

// Bytes lie in the order blue, green, red, alpha. In a picture 3 wide, pixel (1, 1) starts at byte
// (1 * 3 + 1) * 4 = 16. Nothing checks the coordinates, so callers must stay inside the picture.
void SetPixel(Bitmap* b, int x, int y, uint8_t bl, uint8_t g, uint8_t r, uint8_t a = 255) {
    uint8_t* p = &b->pixels[(static_cast<size_t>(y) * b->width + x) * 4];
    p[0] = bl;
    p[1] = g;
    p[2] = r;
    p[3] = a;
}

// Columns getting darker from left to right.
Bitmap DarkeningColumns(int w, int h) {
    Bitmap b = Uniform(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // With a width of 90 this runs from 255 in the first column to 255 - 252 = 3 in the
            // last, and each column is strictly darker than the one before. Widths above 255 would
            // give equal neighbours.
            const uint8_t g = static_cast<uint8_t>(255 - x * 255 / w);
            SetPixel(&b, x, y, g, g, g);
        }
    return b;
}

// A 2 x 2 picture needs 2 * 2 * 4 = 16 bytes: 20 is accepted, 15 is not.
TEST(Bitmap, ValidityNeedsPositiveSizeAndEnoughBytes) {
    static const struct {
        int w, h;
        size_t bytes;
        bool valid;
    } cases[] = {
        {2, 2, 16, true}, {2, 2, 20, true}, {2, 2, 15, false}, {0, 2, 0, false}, {2, -1, 16, false},
    };
    for (const auto& c : cases) {
        Bitmap b;
        b.width = c.w;
        b.height = c.h;
        b.pixels.resize(c.bytes);
        EXPECT_EQ(b.IsValid(), c.valid) << c.w << "x" << c.h << " " << c.bytes;
    }
}

TEST(Bitmap, GreyAtUsesWeightedSumAndIsZeroOutside) {
    Bitmap b = Uniform(3, 2, 0);
    SetPixel(&b, 1, 1, 10, 20, 30);  // B, G, R
    // The sum is 2310 + 3020 + 280 = 5610, which gives 21. With red and blue swapped it would be
    // 18, so this also fixes the channel order.
    EXPECT_EQ(Bitmap::GreyAt(b, 1, 1), (77 * 30 + 151 * 20 + 28 * 10) >> 8);
    static const int outside[][2] = {{-1, 0}, {3, 0}, {0, -1}, {0, 2}};
    // The source is 200 everywhere, so a 0 can only come from the bounds check.
    for (const auto& p : outside) EXPECT_EQ(Bitmap::GreyAt(Uniform(3, 2, 200), p[0], p[1]), 0);
    EXPECT_EQ(Bitmap::GreyAt(Bitmap(), 0, 0), 0);
}

// The origin is clamped into the picture first, then the size is cut to what remains. So (-5, -5)
// with 2 x 2 keeps its full size at (0, 0) instead of shrinking to an overlap, and (10, 10) still
// yields the last pixel.
TEST(Bitmap, CropClampsToTheSource) {
    static const struct {
        int x, y, w, h;
        int want_w, want_h;  // 0 x 0: the empty bitmap
    } cases[] = {
        {0, 0, 4, 3, 4, 3},   {1, 1, 2, 1, 2, 1}, {3, 2, 10, 10, 1, 1}, {-5, -5, 2, 2, 2, 2},
        {10, 10, 3, 3, 1, 1}, {0, 0, 0, 3, 0, 0}, {0, 0, 3, -1, 0, 0},
    };
    Bitmap src = Uniform(4, 3, 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) SetPixel(&src, x, y, static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7);
    for (const auto& c : cases) {
        const Bitmap out = Bitmap::Crop(src, c.x, c.y, c.w, c.h);
        EXPECT_EQ(out.width, c.want_w) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        EXPECT_EQ(out.height, c.want_h) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        if (out.width > 0) {
            // The top-left pixel is the source pixel at the clamped origin.
            const int cx = std::min(std::max(c.x, 0), 3), cy = std::min(std::max(c.y, 0), 2);
            EXPECT_EQ(out.pixels[0], cx);
            EXPECT_EQ(out.pixels[1], cy);
        }
    }
    EXPECT_FALSE(Bitmap::Crop(Bitmap(), 0, 0, 1, 1).IsValid());
}

// Fractions of 0 and below, 1.0 and NaN all fall back to 0.55. NaN fails every comparison, so a
// range check must be written to let it reach the fallback. Widths round down, 10 * 0.99 to 9, but
// never below one column: 1 * 0.3 still gives 1.
TEST(Bitmap, KeepLeftPartFallsBackToFiftyFivePercent) {
    static const struct {
        int width;
        double fraction;
        int want;
    } cases[] = {
        {100, 0.3, 30},
        {100, 1.0, 55},
        {100, -2, 55},
        {100, 0.0, 55},
        {100, std::numeric_limits<double>::quiet_NaN(), 55},
        {1, 0.3, 1},
        {10, 0.99, 9},
    };
    for (const auto& c : cases) {
        const Bitmap out = Bitmap::KeepLeftPart(Uniform(c.width, 4, 9), c.fraction);
        EXPECT_EQ(out.width, c.want) << c.width << " " << c.fraction;
        EXPECT_EQ(out.height, 4);
    }
    EXPECT_FALSE(Bitmap::KeepLeftPart(Bitmap(), 0.5).IsValid());
}

// The expected values follow (grey - 150) * 255 / 65, cut to a whole number and held within 0 to
// 255: 180 gives 7650 / 65 = 117.
TEST(Bitmap, StretchForOcrMapsGreyBand) {
    static const struct {
        int grey, want;
    } cases[] = {{0, 0}, {150, 0}, {151, 3}, {180, 117}, {214, 251}, {215, 255}, {255, 255}};
    for (const auto& c : cases) {
        Bitmap src = Uniform(1, 1, c.grey);
        // An odd alpha goes in to show that the result is made opaque.
        src.pixels[3] = 7;
        const Bitmap out = Bitmap::StretchForOcr(src);
        ASSERT_TRUE(out.IsValid());
        EXPECT_EQ(out.pixels[0], c.want) << c.grey;
        EXPECT_EQ(out.pixels[1], c.want);
        EXPECT_EQ(out.pixels[2], c.want);
        EXPECT_EQ(out.pixels[3], 255);
    }
    EXPECT_FALSE(Bitmap::StretchForOcr(Bitmap()).IsValid());
}

// A factor of 10 is capped at 4, while a result that is too large is refused, not shrunk: 4000 x
// 3000 passes and 4000 x 3200 does not. A factor as close to 1 as 1.001 is refused too. Sizes
// round down, 3 * 1.5 to 4.
TEST(Bitmap, UpscaleSizesAndLimits) {
    static const struct {
        int w, h;
        double factor;
        int want_w, want_h;  // 0 x 0: refused
    } cases[] = {
        {100, 50, 1.0, 0, 0},        {100, 50, 1.001, 0, 0},
        {100, 50, 2.0, 200, 100},    {100, 50, 10, 400, 200},
        {2000, 1500, 2, 4000, 3000}, {2000, 1600, 2, 0, 0},
        {3, 3, 1.5, 4, 4},           {100, 50, std::numeric_limits<double>::quiet_NaN(), 0, 0},
    };
    for (const auto& c : cases) {
        const Bitmap out = Bitmap::Upscale(Uniform(c.w, c.h, 1), c.factor);
        EXPECT_EQ(out.width, c.want_w) << c.w << "x" << c.h << " * " << c.factor;
        EXPECT_EQ(out.height, c.want_h) << c.w << "x" << c.h << " * " << c.factor;
    }
}

TEST(Bitmap, UpscaleSamplesFromTheTopLeftCorner) {
    // Two pixels 0 and 100: target pixels map to source x 0, 0.5, 1, 1.5.
    Bitmap src = Uniform(2, 1, 0);
    // Alpha takes the same 0 and 100 as the colours, so the loop at the end can expect one value
    // for all four channels.
    SetPixel(&src, 1, 0, 100, 100, 100, 100);
    SetPixel(&src, 0, 0, 0, 0, 0, 0);
    const Bitmap out = Bitmap::Upscale(src, 2.0);
    ASSERT_EQ(out.width, 4);
    ASSERT_EQ(out.height, 2);
    // Source x 0.5 lies halfway between 0 and 100. At 1.5 there is no pixel further right, so the
    // last one is used for both sides and the value stays 100.
    static const int want[] = {0, 50, 100, 100};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 4; ++c) EXPECT_EQ(out.pixels[(y * 4 + x) * 4 + c], want[x]) << x << "," << y;
}

TEST(Bitmap, DownsampleGreyAveragesBoxesAndRefusesBadSizes) {
    Bitmap src = Uniform(4, 2, 0);
    SetPixel(&src, 0, 0, 10, 10, 10);
    SetPixel(&src, 1, 0, 20, 20, 20);
    SetPixel(&src, 0, 1, 31, 31, 31);
    SetPixel(&src, 2, 0, 200, 200, 200);
    const std::vector<uint8_t> half = Bitmap::DownsampleGrey(src, 2, 1);
    ASSERT_EQ(half.size(), 2u);
    // Each target cell covers 2 x 2 source pixels: 61 / 4 is cut to 15.
    EXPECT_EQ(half[0], (10 + 20 + 31 + 0) / 4);
    EXPECT_EQ(half[1], 200 / 4);
    // A target larger than the source repeats pixels.
    EXPECT_EQ(Bitmap::DownsampleGrey(src, 8, 4)[0], 10);
    static const int bad[][2] = {{0, 5}, {5, 0}, {-1, 3}, {3, -7}};
    for (const auto& s : bad) EXPECT_TRUE(Bitmap::DownsampleGrey(src, s[0], s[1]).empty()) << s[0] << "x" << s[1];
    // An invalid source gives zeros of the asked size.
    EXPECT_EQ(Bitmap::DownsampleGrey(Bitmap(), 3, 2), std::vector<uint8_t>(6, 0));
}

TEST(Bitmap, DiffPercentCases) {
    const Bitmap white = Uniform(50, 40, 255);
    Bitmap half = white;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 25; ++x) SetPixel(&half, x, y, 0, 0, 0);
    static const struct {
        const char* name;
        Bitmap a, b;
        double want;
    } cases[] = {
        {"same", white, white, 0.0},
        {"white vs black", white, Uniform(50, 40, 0), 100.0},
        {"left half black", white, half, 50.0},
        {"different sizes", white, Uniform(50, 41, 255), 100.0},
        {"invalid", white, Bitmap(), 100.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(Bitmap::DiffPercent(c.a, c.b), c.want, 1e-9) << c.name;
}

// A grey difference of 28 counts as unchanged and 29 as changed.
TEST(Bitmap, DiffBoundsThresholdAndBox) {
    ScreenRect box{-1, -1, -1, -1};
    EXPECT_FALSE(Bitmap::DiffBounds(Uniform(200, 100, 100), Uniform(200, 100, 128), &box));
    EXPECT_EQ(box.x, -1) << "box untouched when nothing changed";
    ASSERT_TRUE(Bitmap::DiffBounds(Uniform(200, 100, 100), Uniform(200, 100, 129), &box));
    EXPECT_EQ(box.x, 0);
    EXPECT_EQ(box.y, 0);
    EXPECT_EQ(box.w, 200);
    EXPECT_EQ(box.h, 100);

    // A 480 x 360 picture is compared on 240 x 180 cells: a changed 20 x 10 block at (100, 50)
    // comes back as that block.
    const Bitmap a = Uniform(480, 360, 255);
    Bitmap b = a;
    for (int y = 50; y < 60; ++y)
        for (int x = 100; x < 120; ++x) SetPixel(&b, x, y, 0, 0, 0);
    ASSERT_TRUE(Bitmap::DiffBounds(a, b, &box));
    EXPECT_EQ(box.x, 100);
    EXPECT_EQ(box.y, 50);
    EXPECT_EQ(box.w, 20);
    EXPECT_EQ(box.h, 10);
    // Pictures of different sizes give no box at all, although DiffPercent calls them 100 percent
    // different; a caller has to handle that case itself.
    EXPECT_FALSE(Bitmap::DiffBounds(a, Uniform(480, 361, 0), &box));
}

// A digest stands in for its picture: the comparisons of two digests give what the comparisons
// of the two pictures give, and a digest matches only the very picture it was taken of.
TEST(Bitmap, DigestsCompareAsTheirPicturesDo) {
    const Bitmap white = Uniform(480, 360, 255);
    Bitmap block = white;
    for (int y = 50; y < 60; ++y)
        for (int x = 100; x < 120; ++x) SetPixel(&block, x, y, 0, 0, 0);
    Bitmap one_pixel = white;
    // Only the blue byte of the last pixel drops by one. That is far below the difference of 29
    // that DiffBounds reacts to, yet the digest must still tell the pictures apart.
    SetPixel(&one_pixel, 479, 359, 254, 255, 255);
    static const struct {
        const char* name;
        Bitmap a, b;
        bool same;
    } cases[] = {
        {"same", white, white, true},
        {"a block changed", white, block, false},
        {"one byte of one pixel", white, one_pixel, false},
        {"white vs black", white, Uniform(480, 360, 0), false},
        {"threshold not passed", Uniform(200, 100, 100), Uniform(200, 100, 128), false},
        {"different sizes", white, Uniform(480, 361, 255), false},
        {"invalid", white, Bitmap(), false},
    };
    for (const auto& c : cases) {
        PictureDigest a, b;
        a.Take(c.a);
        b.Take(c.b);
        EXPECT_TRUE(a.Matches(c.a)) << c.name;
        EXPECT_EQ(a.Matches(c.b), c.same) << c.name;
        EXPECT_NEAR(DiffPercent(a, b), Bitmap::DiffPercent(c.a, c.b), 1e-9) << c.name;
        // Both boxes start at -1, so the comparison below also holds when no change is found and
        // neither box is written.
        ScreenRect from_pictures{-1, -1, -1, -1}, from_digests{-1, -1, -1, -1};
        EXPECT_EQ(DiffBounds(a, b, &from_digests), Bitmap::DiffBounds(c.a, c.b, &from_pictures)) << c.name;
        EXPECT_EQ(std::make_tuple(from_digests.x, from_digests.y, from_digests.w, from_digests.h),
                  std::make_tuple(from_pictures.x, from_pictures.y, from_pictures.w, from_pictures.h))
            << c.name;
    }
}

TEST(Bitmap, VisualHashCases) {
    // No sample is brighter than its neighbour, so all 64 bits, written as 16 hex digits, are 0.
    // The darkening columns below set every bit.
    EXPECT_EQ(VisualHash(Uniform(90, 80, 77)), L"0000000000000000");
    EXPECT_EQ(VisualHash(DarkeningColumns(90, 80)), L"ffffffffffffffff");
    // An invalid picture gives no text, which keeps it apart from the all-zero hash of a plain
    // one.
    EXPECT_EQ(VisualHash(Bitmap()), L"");
    // Only the top sample row darker on the right half: the top byte alone changes.
    Bitmap b = Uniform(90, 80, 200);
    // With nine samples ten pixels apart, the step falls between the fourth at x 35 and the fifth
    // at x 45. That sets the fourth bit of the first row, binary 0001 0000, or hex 10.
    for (int x = 45; x < 90; ++x) SetPixel(&b, x, 5, 0, 0, 0);
    EXPECT_EQ(VisualHash(b), L"1000000000000000");
    // A 1 x 1 picture clamps every sample to its one pixel.
    EXPECT_EQ(VisualHash(Uniform(1, 1, 3)), L"0000000000000000");
}

// A file that cannot be opened reads as empty, which the size check in the caller then catches.
std::string ReadAll(const std::wstring& path) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::string bytes;
    if (f == INVALID_HANDLE_VALUE) return bytes;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(f, buf, sizeof(buf), &got, nullptr) && got > 0) bytes.append(buf, got);
    CloseHandle(f);
    return bytes;
}

// Each char goes through uint8_t first, because a signed char of 0x80 or more would spread its
// sign over the higher bytes. The position is not checked, so four bytes must exist from there on.
uint32_t Le32(const std::string& s, size_t at) {
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 | static_cast<uint8_t>(s[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

std::wstring TempPath(const wchar_t* name) {
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    // GetTempPathW ends its result with a backslash, so the name can follow directly.
    return std::wstring(dir) + name;
}

TEST(Bitmap, SaveBmpWritesBottomUpPaddedRows) {
    Bitmap b = Uniform(3, 2, 0);
    for (int x = 0; x < 3; ++x) {
        SetPixel(&b, x, 0, 1, 2, static_cast<uint8_t>(3 + x));     // top row
        SetPixel(&b, x, 1, 11, 12, static_cast<uint8_t>(13 + x));  // bottom row
    }
    const std::wstring path = TempPath(L"lmj_bitmap_test.bmp");
    // The old content is longer than the new file, so a save that did not truncate would leave 500
    // bytes.
    WriteFileBytes(path, std::string(500, 'x'));  // replaced, not appended to
    ASSERT_TRUE(Bitmap::SaveBmp(b, path));
    const std::string f = ReadAll(path);
    DeleteFileW(path.c_str());
    // A row of 3 pixels takes 9 bytes and is padded to 12; with the 54 header bytes, two rows make
    // 78.
    ASSERT_EQ(f.size(), 78u);
    EXPECT_EQ(f.substr(0, 2), "BM");
    // Offset 26 reads two 16-bit fields at once, 1 plane and 24 bits per pixel. The height at 22
    // is positive, which in a BMP means that the bottom row comes first.
    static const struct {
        size_t offset;
        uint32_t value;
    } fields[] = {{2, 78}, {6, 0}, {10, 54}, {14, 40}, {18, 3}, {22, 2}, {26, 1 | (24 << 16)}, {30, 0}, {34, 24}};
    for (const auto& field : fields) EXPECT_EQ(Le32(f, field.offset), field.value) << "offset " << field.offset;
    // The length is given because the padding bytes are nulls, where the literal would otherwise
    // end.
    const std::string bottom_row("\x0b\x0c\x0d\x0b\x0c\x0e\x0b\x0c\x0f\0\0\0", 12);
    const std::string top_row("\x01\x02\x03\x01\x02\x04\x01\x02\x05\0\0\0", 12);
    EXPECT_EQ(f.substr(54, 12), bottom_row);
    EXPECT_EQ(f.substr(66, 12), top_row);
}

TEST(Bitmap, SaveBmpRefusesInvalidPictureAndUnwritablePath) {
    EXPECT_FALSE(Bitmap::SaveBmp(Bitmap(), TempPath(L"lmj_never.bmp")));
    EXPECT_FALSE(Bitmap::SaveBmp(Uniform(2, 2, 0), L"Z:\\no\\such\\folder\\x.bmp"));
}

TEST(CaptureRegion, RefusalsBeforeTheScreenIsTouched) {
    // With the desktop reported locked, a bad size is still reported first.
    PrivilegeProbes probes;
    // Winlogon is the desktop Windows shows while it is locked, so this probe makes the session
    // look locked.
    probes.input_desktop_name = [](std::wstring* name) {
        *name = L"Winlogon";
        return true;
    };
    ScopedPrivilegeProbes scope(probes);
    std::wstring error = L"old";
    // The zero height is refused with its own message, which replaces the old text and gives the
    // size before the position.
    EXPECT_FALSE(CaptureRegion(ScreenRect{5, 6, 100, 0}, &error).IsValid());
    EXPECT_EQ(error, L"截图区域无效（100x0 @ 5,6）");
    EXPECT_FALSE(CaptureRegion(ScreenRect{0, 0, 10, 10}, &error).IsValid());
    EXPECT_EQ(error, L"屏幕已锁定或切到安全桌面，截不到画面（解锁后会自动恢复）");
    // The error output may be left out.
    EXPECT_FALSE(CaptureRegion(ScreenRect{0, 0, 10, 10}).IsValid());
}

TEST(CaptureRegion, UnreadableDesktopCountsAsLocked) {
    PrivilegeProbes probes;
    // Failing to read the name is treated like a locked screen and gives the same message, so
    // capture does not go ahead on an unknown desktop.
    probes.input_desktop_name = [](std::wstring*) { return false; };
    ScopedPrivilegeProbes scope(probes);
    std::wstring error;
    EXPECT_FALSE(CaptureRegion(ScreenRect{0, 0, 10, 10}, &error).IsValid());
    EXPECT_EQ(error, L"屏幕已锁定或切到安全桌面，截不到画面（解锁后会自动恢复）");
}

}  // namespace
}  // namespace lmj
