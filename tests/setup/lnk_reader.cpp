/*
 * Decodes a shell link's bytes in one forward pass: a bounds-checked reader supplies numbers and
 * text while a position moves from the fixed header over the optional blocks its flags announce.
 * Each block's length gives the start of the next, so their order matters. The result's ok turns
 * true only after the last string, so check it before trusting the other fields.
 */
#include "lnk_reader.h"

#include <windows.h>

namespace lmj {
namespace testing_util {

namespace {

class Reader {
public:
    explicit Reader(const std::string& b) : b_(b) {}
    // Subtracting after the first test avoids the wraparound that pos + n could have with a huge
    // offset.
    bool Has(size_t pos, size_t n) const { return pos <= b_.size() && n <= b_.size() - pos; }
    uint32_t U16(size_t pos) const {
        // The unsigned casts stop bytes from 0x80 up from sign-extending; bytes 34 12 give 0x1234,
        // and a read past the end gives 0.
        return Has(pos, 2) ? static_cast<uint8_t>(b_[pos]) | static_cast<uint8_t>(b_[pos + 1]) << 8 : 0;
    }
    uint32_t U32(size_t pos) const { return U16(pos) | U16(pos + 2) << 16; }
    std::string AnsiZ(size_t pos) const {
        std::string out;
        while (pos < b_.size() && b_[pos] != '\0') out += b_[pos++];
        return out;
    }
    std::wstring WideZ(size_t pos) const {
        std::wstring out;
        while (Has(pos, 2) && U16(pos) != 0) {
            out += static_cast<wchar_t>(U16(pos));
            pos += 2;
        }
        return out;
    }
    std::wstring Wide(size_t pos, size_t count) const {
        std::wstring out;
        for (size_t i = 0; i < count && Has(pos + 2 * i, 2); ++i) out += static_cast<wchar_t>(U16(pos + 2 * i));
        return out;
    }

private:
    const std::string& b_;
};

std::wstring FromAnsi(const std::string& text) {
    if (text.empty()) return std::wstring();
    std::wstring out(text.size(), L'\0');
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0],
                                      static_cast<int>(out.size()));
    out.resize(n > 0 ? n : 0);
    return out;
}

}  // namespace

LinkFields ParseShellLink(const std::string& bytes) {
    LinkFields f;
    const Reader r(bytes);
    if (!r.Has(0, 0x4C) || r.U32(0) != 0x4C) return f;
    const uint32_t flags = r.U32(0x14);
    f.icon_index = static_cast<int>(r.U32(0x38));
    size_t pos = 0x4C;
    // This size excludes its own two bytes: a list of 0x50 moves pos from 0x4C to 0x9E.
    if (flags & 0x1) pos += 2 + r.U16(pos);  // item id list
    if (flags & 0x2) {                       // link info
        const uint32_t size = r.U32(pos);
        const uint32_t header = r.U32(pos + 4);
        const uint32_t info_flags = r.U32(pos + 8);
        if (info_flags & 0x1) {
            if (header >= 0x24 && r.U32(pos + 28) != 0) {
                f.target = r.WideZ(pos + r.U32(pos + 28));
            } else {
                f.target = FromAnsi(r.AnsiZ(pos + r.U32(pos + 16)) + r.AnsiZ(pos + r.U32(pos + 24)));
            }
        }
        // Unlike the item list's, this size counts itself.
        pos += size;
    }
    const bool unicode = (flags & 0x80) != 0;
    std::wstring* fields[] = {&f.description, &f.relative_path, &f.working_dir, &f.arguments, &f.icon_location};
    for (int i = 0; i < 5; ++i) {
        // Bits 0x4 to 0x40 follow the array's order; an absent string has not even a count.
        if (!(flags & (0x4u << i))) continue;
        const uint32_t count = r.U16(pos);
        pos += 2;
        // The count is in characters: 5 Unicode ones need 10 bytes.
        if (!r.Has(pos, unicode ? 2 * count : count)) return f;
        if (unicode) {
            *fields[i] = r.Wide(pos, count);
            pos += 2 * count;
        } else {
            *fields[i] = FromAnsi(bytes.substr(pos, count));
            pos += count;
        }
    }
    // Some writers count the terminating null as well; it is no part of the text.
    for (std::wstring* field : fields) {
        while (!field->empty() && field->back() == L'\0') field->pop_back();
    }
    f.ok = true;
    return f;
}

}  // namespace testing_util
}  // namespace lmj
