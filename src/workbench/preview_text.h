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

// A trusted preview out of a whole popup text, or empty.
std::wstring PreviewFromText(const std::wstring& text, bool check_garble);

// The first line of a popup that cleans to a usable preview (returned cleaned), or empty.
std::wstring FirstUsablePreview(const std::vector<std::wstring>& lines);

// The index of the chat line the preview belongs to: the last matching line, else the last
// index; 0 for an empty list.
size_t FindLineIndex(const std::vector<std::wstring>& lines, const std::wstring& preview);

// True when the popup's preview should take the place of a chat line that OCR misread.
bool PreviewReplacesLine(const std::wstring& line, const std::wstring& preview);

}  // namespace lmj
