#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace lmj {

// Score from 0 to 100 of how garbled a recognised line looks (split radicals, odd symbols,
// long numbers, script switches, digits without words, mostly non-Chinese text).
int GarbleScore(const std::wstring& text);
// The threshold every reader of OCR text uses.
constexpr int kGarbleThreshold = 30;
bool IsGarbled(const std::wstring& text);

// True when a line is not a buyer's message: the workbench's own interface text, a price,
// or a fragment without Chinese and with fewer than two letters.
bool IsWorkbenchUiLine(const std::wstring& text);
// True for an empty text or one holding an interface-noise word (counters, panels, links,
// window class names of the workbench's popups).
bool IsWorkbenchUiNoise(const std::wstring& text);
// True when a text can stand as the preview of a buyer's message.
bool IsUsablePreviewText(const std::wstring& text);
// True when a reply announces a hand-over to a human agent.
bool IsHandoverNotice(const std::wstring& text);

// The marketplace's mobile web domain word, part of links the workbench shows.
extern const wchar_t kMobileSiteWord[];

// True when some string of some group equals some string of `strings`, both at least n
// units long (n 0 means 6).
bool AnyLongLineShared(const std::vector<std::vector<std::wstring>>& groups, const std::vector<std::wstring>& strings,
                       size_t n = 0);
// True when a normalised line and the normalised text share their first n units one way or
// the other (n 0 means 3).
bool AnyLineSharesPrefix(const std::vector<std::wstring>& lines, const std::wstring& text, size_t n = 0);
// True when a string longer than 2 units occurs in both lists.
bool AnyCommonLine(const std::vector<std::wstring>& a, const std::vector<std::wstring>& b);

}  // namespace lmj
