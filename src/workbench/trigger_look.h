#pragma once
// What a trigger of the engine (the message popup, a row of the "待回复" list) showed when it was
// read, kept so that it is clicked only while it still shows the same message: popups replace
// each other when buyers write at once, and the list moves when a new message arrives. Their
// countdowns tick all the while, so only the parts of the picture that name the message are
// compared. Pure functions.

#include <vector>

#include "workbench/bitmap.h"
#include "workbench/ocr_line.h"

namespace lmj {

struct TriggerLook {
    ScreenRect rect;                // where on the screen the picture was taken
    Bitmap picture;                 // the picture the trigger was read from
    std::vector<ScreenRect> bands;  // in picture pixels: the parts that name the message

    // A look that can be compared: a picture and at least one band.
    bool IsSet() const { return picture.IsValid() && !bands.empty(); }
};

// The part of a recognised line that names its message: the line's box without the ticking
// part at its end (a countdown or a waiting time), estimated from the units before it (CJK
// units full width, others about half). An empty rectangle for a line that is nothing else.
ScreenRect MessageBand(const OcrLine& line);

// The bands of the lines that name something, in order.
std::vector<ScreenRect> MessageBands(const std::vector<OcrLine>& lines);

// The look of a trigger read from that picture, taken at that screen rectangle, through those
// lines.
TriggerLook MakeTriggerLook(const ScreenRect& rect, const Bitmap& picture, const std::vector<OcrLine>& lines);

// True when `now` (a picture of the same rectangle) shows in every band what the look showed.
bool ShowsSameMessage(const TriggerLook& look, const PixelView& now);

}  // namespace lmj
