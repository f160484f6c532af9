#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lmj {

// A rectangle in physical screen pixels (or, for DiffBounds, in picture pixels).
struct ScreenRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

struct PixelView;

// A picture in memory: 32-bit BGRA pixels, rows top to bottom, no padding between rows.
// The empty Bitmap (0 x 0, no pixels) is the failure value of every operation.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    // width > 0, height > 0 and at least width * height * 4 pixel bytes.
    bool IsValid() const;

    // The operations take the source picture first, as the callers write them
    // (Bitmap::Upscale(picture, 2.0)); each gives a new picture and leaves the source alone.

    // (77 R + 151 G + 28 B) >> 8; 0 outside the picture or for an invalid one.
    static uint8_t GreyAt(const Bitmap& picture, int x, int y);
    // A copy of the rectangle, clamped to the picture.
    static Bitmap Crop(const Bitmap& source, int x, int y, int w, int h);
    // The leftmost max(1, int(width * fraction)) columns; a fraction outside (0, 1) means 0.55.
    static Bitmap KeepLeftPart(const Bitmap& source, double fraction);
    // Grey contrast stretch for OCR: <= 150 black, >= 215 white, linear between.
    static Bitmap StretchForOcr(const Bitmap& source);
    // Bilinear enlargement by factor (above 1.001, at most 4), refusing results above 12,000,000 px.
    static Bitmap Upscale(const Bitmap& source, double factor);
    // Box-averaged grey picture of w x h bytes, row-major; empty for w or h <= 0.
    static std::vector<uint8_t> DownsampleGrey(const Bitmap& source, int w, int h);
    // Writes a 24-bit bottom-up BMP file, replacing any existing one.
    static bool SaveBmp(const Bitmap& picture, const std::wstring& path);

    // Mean grey difference in percent (0..100) on 96 x 96 cells; 100 for invalid or unequal sizes.
    // Neither comparison allocates: each cell's grey mean is taken where it is needed.
    static double DiffPercent(const PixelView& a, const PixelView& b);
    // The box of the changed area in picture pixels; false when nothing changed.
    static bool DiffBounds(const PixelView& a, const PixelView& b, ScreenRect* box);
};

// A look at pixels laid out as in a Bitmap, owned elsewhere (a Bitmap, a ScreenFrame). The
// comparisons take views, so a picture need not be copied into a Bitmap to be compared.
struct PixelView {
    int width = 0;
    int height = 0;
    const uint8_t* bgra = nullptr;

    PixelView() = default;
    PixelView(int w, int h, const uint8_t* pixels) : width(w), height(h), bgra(pixels) {}
    // The whole picture, the empty view for an invalid one. Implicit: every Bitmap may be
    // looked at as a view.
    PixelView(const Bitmap& picture);

    bool IsValid() const { return width > 0 && height > 0 && bgra != nullptr; }
};

// What the two comparisons need of a picture, kept in its stead: its size, a hash of its bytes
// and its grey cells. A watcher that compares each picture with the one before keeps a digest of
// that one instead of its pixels, and tells an unchanged picture by the hash alone. Taking a
// picture of the size taken before allocates nothing.
struct PictureDigest {
    int width = 0;
    int height = 0;
    uint64_t hash = 0;
    std::vector<uint8_t> percent_cells;  // 96 x 96, for DiffPercent
    std::vector<uint8_t> bounds_cells;   // min(width, 240) x min(height, 180), for DiffBounds

    // The picture's size, hash and cells (the empty digest for an invalid picture).
    void Take(const PixelView& picture);
    // Same size and same hash as the picture taken: nothing has changed.
    bool Matches(const PixelView& picture) const;
};

// Bitmap::DiffPercent and Bitmap::DiffBounds of the two pictures the digests were taken of.
double DiffPercent(const PictureDigest& a, const PictureDigest& b);
bool DiffBounds(const PictureDigest& a, const PictureDigest& b, ScreenRect* box);

// Largest picture Upscale will make, in pixels.
constexpr int64_t kMaxUpscalePixels = 12000000;

// 64-bit difference hash of 9 x 8 grey samples as 16 lower-case hex digits; empty when invalid.
std::wstring VisualHash(const Bitmap& picture);

// A picture of the screen rectangle as the user sees it (layered windows included). On failure
// the empty Bitmap and, when error is given, one sentence saying why. Never logs.
Bitmap CaptureRegion(const ScreenRect& rect, std::wstring* error);
Bitmap CaptureRegion(const ScreenRect& rect);

// A picture of the screen taken again and again into the same memory: what a watcher that
// captures one rectangle every pass uses. The pixel section and its device context stay from
// one capture to the next while the size stays, so a repeated capture allocates nothing,
// clears nothing and copies the pixels once (the system's copy into the section). Alpha bytes
// are as the screen copy left them; ToBitmap sets them to 255 as CaptureRegion does.
class ScreenFrame {
public:
    ScreenFrame();
    ~ScreenFrame();
    ScreenFrame(ScreenFrame&& other) noexcept;
    ScreenFrame& operator=(ScreenFrame&& other) noexcept;
    ScreenFrame(const ScreenFrame&) = delete;
    ScreenFrame& operator=(const ScreenFrame&) = delete;

    // Captures the rectangle into the frame; the refusals and their texts are CaptureRegion's.
    // On failure the frame holds no picture.
    bool Capture(const ScreenRect& rect, std::wstring* error);
    // A copy of the picture in the frame (a picture that stands in for the screen); false, and
    // no picture, for an invalid one.
    bool Assign(const Bitmap& picture);
    // The picture until the next Capture or Assign; the empty view when there is none.
    PixelView View() const;
    // A copy with every alpha byte 255; the empty Bitmap when there is no picture.
    Bitmap ToBitmap() const;

private:
    struct Section;
    std::unique_ptr<Section> section_;
};

}  // namespace lmj
