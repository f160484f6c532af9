#pragma once
#include <string>

namespace lmj {

// One recognised line: its text and its box in pixels of the picture that was recognised.
struct OcrLine {
    std::wstring text;
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

}  // namespace lmj
