#pragma once
// Text tests of the notification detectors: the key that makes two hint or preview lines
// compare equal despite counters and punctuation, and the workbench's own panel phrases that
// are never a buyer's message. Pure functions: they never log, fail or throw.

#include <string>

namespace lmj {

// A key for comparing hint and preview lines: digits go, and so does a counter's unit word
// right after them ("3分钟", "12小时", "2条"); separators and blanks go; A-Z is lower-cased.
// "3分钟前 Hello, World" -> "前helloworld"; "5时" -> "".
std::wstring CanonicalHintKey(const std::wstring& text);

// True when any entry of the list (ended by a null entry) occurs in the text; an empty entry
// matches any text.
bool ContainsAnyOf(const std::wstring& text, const wchar_t* const* list);

// True when the text holds one of the workbench's panel phrases (发送商品, 待回复, 超时, ...);
// false for an empty text.
bool IsShopUiText(const std::wstring& text);

}  // namespace lmj
