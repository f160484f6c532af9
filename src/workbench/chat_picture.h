#pragma once
// How two pictures of the chat area compare: the same conversation, perhaps with lines written
// since (the chat keeps its newest line at the bottom, so older lines move up), or another one.
// Most of a chat picture is background, so a mean difference over the whole picture says little:
// two conversations of a few lines each differ by a percent or two, as one conversation before
// and after a new line does. What tells them apart is the text: the lines of the first picture
// are still there, moved up or not, in the conversation it showed, and nowhere in another one.
// Pure functions.

#include "workbench/bitmap.h"

namespace lmj {

// How much of what the first chat picture shows the second no longer shows, in percent
// (0 ... 100), with the second moved back by the scroll that best explains it: the share of the
// first picture's blocks of text whose pixels differ there. What came in since (new lines at
// the bottom, the older ones pushed up and out at the top) is no change; another conversation's
// lines in their place are. 100 when the sizes differ, a picture is invalid, or no scroll keeps
// at least min_kept_share of the first picture's text in view (0: any scroll that keeps some of
// it; after a send, the sent bubble may push most of the chat out). A first picture without
// text is 0 from anything: nothing of it can be missing - which is why a chat without text
// tells nothing about whose it is (ChatHasText).
double ChatChangePercent(const PixelView& earlier, const PixelView& now, double min_kept_share = 0.5);

// True when the picture shows any text (pixels standing out from the chat's background as
// glyph strokes do): a chat without any is no sign of which conversation it is.
bool ChatHasText(const PixelView& picture);

}  // namespace lmj
