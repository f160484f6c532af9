#pragma once
#include <string>
#include <vector>

#include "core/simplified.h"

namespace lmj {

// A list of words in the form ContainsAny takes.
using WordList = std::vector<const wchar_t*>;

// One of the thirteen marks "，。！？、；：,.!?;:" that white space is glued to.
bool IsOcrMark(wchar_t c);

// The one cleaner applied to recognised text before it is compared, stored or sent:
// joins words OCR split with spaces, glues the marks, shrinks other white space to one
// space, trims, and repairs the characters (ToSimplified).
std::wstring NormalizeLine(const std::wstring& text);

// NormalizeLine with every white-space unit removed, the form lines are matched in.
std::wstring NormalizeCompact(const std::wstring& text);

// Levenshtein distance over UTF-16 units.
int EditDistance(const std::wstring& a, const std::wstring& b);

// The least EditDistance of a to a piece (a run of adjacent units) of b; the length of a when
// b is empty.
int PieceDistance(const std::wstring& a, const std::wstring& b);

// A chat line (already through NormalizeLine) repaired from the popup text that announced it:
// a misread product word or a cut-off ending is taken from the popup; anything else leaves
// the line as ToSimplified gives it.
std::wstring Reconcile(const std::wstring& line, const std::wstring& hint);

// The product words whose presence makes a popup's wording win over a chat line.
const WordList& ProductWords();
// Interface words of the workbench's popups and panels; never part of a buyer's message.
const WordList& WorkbenchWords();

}  // namespace lmj
