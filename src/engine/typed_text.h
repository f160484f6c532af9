// What a send types: the text of a reply made fit to paste into the workbench as plain text, so
// that what the buyer gets is what the log and the counters say was sent.
#pragma once

#include <string>

namespace lmj {

// The text a send types for a reply, in this order:
// - line breaks (CR, LF, VT, FF, U+0085, U+2028, U+2029) and tabs become one space per run: the
//   input box is one line, and a paste would keep only what comes before the first break;
// - removed: NUL (the clipboard's text ends at it) and every other C0 and C1 control;
//   bidirectional marks, embeddings, overrides and isolates (U+061C, U+200E, U+200F,
//   U+202A-U+202E, U+2066-U+2069), which reorder what is shown; the zero-width and invisible
//   format characters (U+180E, U+200B, U+200C, U+2060-U+2064, U+206A-U+206F, U+FEFF,
//   U+FFF9-U+FFFB, the tag characters U+E0000-U+E007F, so also an emoji flag's tag sequence,
//   which shows as the plain flag then), which show nothing; a half of a surrogate pair that
//   stands alone;
// - the zero-width joiner (U+200D) stays only between two pictographs (a pictograph may carry
//   its presentation selector U+FE0F before it), where it joins an emoji sequence such as a
//   family and shows nothing of its own; anywhere else it goes;
// - cut to `limit` UTF-16 units when limit > 0, never between the two halves of a pair, and no
//   joiner is left at the end.
// Everything else, spaces at either end included, is typed as it stands; applying the rule to
// its own result changes nothing.
std::wstring TypedReplyText(const std::wstring& text, int limit);

}  // namespace lmj
