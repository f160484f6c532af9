#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace lmj {

// The bare buyer text of a popup or pending-list line: without the account counter, the
// pending count, countdowns, waiting times and the masked nickname; empty when nothing but
// interface text is left.
std::wstring CleanPreviewText(const std::wstring& text);

// Removes every "已等待" fragment with its number and unit word.
void StripWaitedFragments(std::wstring& text);

// Seconds left on a "…秒后超时" or "…分钟后超时" countdown, or -1.
int ParseTimeoutCountdown(const std::wstring& text);

// Where the ticking part of a line begins: its first countdown ("167秒后超时", "3分钟后超时",
// "5分钟前") or waiting time ("已等待11分钟"), found as CleanPreviewText finds them; the text's
// size when it has none. What comes before it names the message and stays while it ticks.
size_t TickingPartStart(const std::wstring& text);

// A trusted preview out of a whole popup text, or empty.
std::wstring PreviewFromText(const std::wstring& text, bool check_garble);

// The first line of a popup that cleans to a usable preview (returned cleaned), or empty.
std::wstring FirstUsablePreview(const std::vector<std::wstring>& lines);

// True when the line is the message the preview shows: the two (compact, the preview cleaned
// and without its cut marker, both longer than one unit) are equal or one holds the other.
bool PreviewNamesLine(const std::wstring& line, const std::wstring& preview);

// PreviewNamesLine, or a preview cut short (ending in its cut marker) of at least 12 units that
// is the line's beginning but for one unit misread (neither of the two a digit: a different
// number is a different message). Tells whether a row or popup of a long message named the
// message handled; it never chooses or replaces a line.
bool PreviewNearlyNamesLine(const std::wstring& line, const std::wstring& preview);

// The index of the chat line the preview belongs to: the last matching line, else the last
// index; 0 for an empty list.
size_t FindLineIndex(const std::vector<std::wstring>& lines, const std::wstring& preview);

// The text without the cut marker it ends in: "…", "⋯", or two or more of the dots OCR reads
// an ellipsis as ("...", "。。"). A single "." or "。" may end a sentence and stays.
std::wstring WithoutCutMarker(const std::wstring& text);

// True when the preview shows only the beginning of a longer message: it ends in a cut marker
// ("…", "⋯", "..." and the like, as the workbench or OCR render it), or without its marker it
// is the beginning of the chat line. Such a preview never stands in for the line.
bool IsCutShortPreview(const std::wstring& line, const std::wstring& preview);

// True when the popup's preview should take the place of a chat line that OCR misread.
bool PreviewReplacesLine(const std::wstring& line, const std::wstring& preview);

}  // namespace lmj
