#pragma once
// How the workbench's input box looks in a picture of it: empty, or holding text. The box is
// judged by its pixels alone: a caret (a thin upright mark, drawn or not as it blinks) counts
// as nothing, and so do border lines running along the whole picture. Pure functions.

#include "workbench/bitmap.h"

namespace lmj {

// True when the picture shows no text: nothing but its background, border lines and a caret.
bool LooksEmptyInputBox(const PixelView& box);

// True when the two pictures (of the same rectangle) show the same text: they differ at most
// where a caret blinks.
bool SameInputBoxText(const PixelView& a, const PixelView& b);

}  // namespace lmj
