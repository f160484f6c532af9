#pragma once
// The screen-layout pass in front of recognition: finds the text lines of a screen picture
// from its ink alone, so that each can be recognised on its own as one line. Tesseract's own
// page layout, made for printed pages, sometimes merges the two lines of a wrapped chat bubble
// into one (its words then come out of order) or cuts the first characters off a line.

#include <vector>

namespace ocr_service {

struct Box {
    int left = 0;
    int top = 0;
    int right = 0;   // exclusive
    int bottom = 0;  // exclusive
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// The picture divided by its local background: every pixel as a share of the lightest grey
// around it, so text on a pale bubble looks like text on white and the faint edges between
// fills (a bubble on the chat area) fade away.
std::vector<unsigned char> FlattenBackground(const std::vector<unsigned char>& grey, int width, int height);

// The text lines of a grey picture (one byte per pixel, rows top to bottom), each as the box of
// its ink, top to bottom. Ink is what stands out from the background around it. The picture is cut recursively at empty
// rows and at empty columns wider than one height of the band being cut (so a buyer's and a seller's bubble on one row
// stay apart); long straight runs of ink (frames, rules) are not text, and solid blocks without any text in them (grey
// cells, bare buttons) are left out. `flat` is FlattenBackground of the picture.
std::vector<Box> FindTextLines(const std::vector<unsigned char>& flat, int width, int height);

}  // namespace ocr_service
