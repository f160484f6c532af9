// Bitmap::SaveBmp: 24-bit bottom-up BMP files for the diagnostic dumps.
#include <windows.h>

#include "workbench/bitmap.h"

namespace lmj {
namespace {

void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A short write counts as a failure. The size must fit a DWORD; the header and the rows do, as
// SaveBmp refuses larger images beforehand.
bool WriteAll(HANDLE file, const uint8_t* data, size_t size) {
    DWORD written = 0;
    return WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

}  // namespace

bool Bitmap::SaveBmp(const Bitmap& picture, const std::wstring& path) {
    if (!picture.IsValid()) return false;
    const int width = picture.width, height = picture.height;
    // BMP rows are padded to a multiple of 4 bytes: width 5 needs 15, and (15 + 3) / 4 * 4 = 16.
    const uint64_t row_size = (static_cast<uint64_t>(width) * 3 + 3) / 4 * 4;
    const uint64_t image_size = row_size * static_cast<uint64_t>(height);
    // The header holds 32-bit sizes: a picture that does not fit would give a broken file.
    if (image_size + 54 > 0xFFFFFFFFull) return false;

    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;

    uint8_t header[54] = {};
    header[0] = 'B';
    header[1] = 'M';
    Put32(header + 2, static_cast<uint32_t>(54 + image_size));
    Put32(header + 10, 54);
    Put32(header + 14, 40);
    Put32(header + 18, static_cast<uint32_t>(width));
    // A positive height declares the rows bottom-up, which is why the loop below starts at the
    // last one.
    Put32(header + 22, static_cast<uint32_t>(height));
    Put16(header + 26, 1);
    Put16(header + 28, 24);
    Put32(header + 34, static_cast<uint32_t>(image_size));
    bool ok = WriteAll(file, header, sizeof(header));

    // One buffer serves every row. The padding bytes at its end are never written, so they stay 0.
    std::vector<uint8_t> row(static_cast<size_t>(row_size), 0);
    for (int y = height - 1; ok && y >= 0; --y) {
        const uint8_t* src = &picture.pixels[static_cast<size_t>(y) * width * 4];
        for (int x = 0; x < width; ++x) {
            // Both formats store blue, green, red in this order; only alpha is dropped.
            row[x * 3 + 0] = src[x * 4 + 0];
            row[x * 3 + 1] = src[x * 4 + 1];
            row[x * 3 + 2] = src[x * 4 + 2];
        }
        // The first failed write ends the loop, and the file is still closed below.
        ok = WriteAll(file, row.data(), row.size());
    }
    CloseHandle(file);
    return ok;
}

}  // namespace lmj
