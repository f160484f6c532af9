#pragma once
// Turns the words Tesseract found into lines the way the system's OCR reports them: one line
// per visual text line, a wide horizontal gap starts a new line, CJK text joined without
// spaces, boxes in the picture's pixels, lines from top to bottom.

#include <string>
#include <vector>

namespace ocr_service {

struct Word {
    std::string text;  // UTF-8
    int left = 0;
    int top = 0;
    int right = 0;   // exclusive
    int bottom = 0;  // exclusive
    float confidence = 100.0f;
};

struct Line {
    std::string text;  // UTF-8
    std::vector<Word> words;
};

// Shrinks a word's box to the ink inside it. Tesseract's word boxes reach to the height of
// their whole line; the system's boxes hug the glyphs. The ink is the smaller of the two grey
// classes split at the box's mid grey, so light text on a dark button works as well. A box
// without contrast stays as it is.
void TightenToInk(const std::vector<unsigned char>& grey, int width, int height, Word* word);

// Words of one line as Tesseract grouped them; the groups are split at wide gaps.
// Left to right, keeping Tesseract's reading order between words whose boxes overlap: a word
// moves before another only when it lies wholly to its left. (Sorting by the left edge alone
// swapped "，" and "谢" in "好的，谢谢", whose boxes overlap.)
void OrderWords(std::vector<Word>* words);

std::vector<Line> BuildLines(const std::vector<std::vector<Word>>& tesseract_lines);

// Line text: words joined by one space, except between two CJK characters.
std::string JoinWords(const std::vector<Word>& words);

// The reply body: "L\t<text>" per line followed by "W\t<x>\t<y>\t<w>\t<h>\t<text>" per word.
std::string FormatReply(const std::vector<Line>& lines);

}  // namespace ocr_service
