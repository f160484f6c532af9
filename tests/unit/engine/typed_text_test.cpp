/*
 * Runs TypedReplyText over a table of inputs and limits, covering removed characters, collapsed
 * line breaks, emoji joiners and cuts at the limit. Each result is then passed through again with
 * the same limit and must come back unchanged.
 */
#include "engine/typed_text.h"

#include <gtest/gtest.h>

#include <string>

namespace lmj {
namespace {

TEST(TypedReplyText, Table) {
    // Some literals are split in two because a \x escape takes in every hex digit that follows, so
    // a directly following b would become part of the code.
    const struct {
        const char* name;
        std::wstring text;
        // Counts UTF-16 units of the cleaned text, and 0 means no limit. In ab😀c the emoji takes
        // units 3 and 4, so a limit of 4 keeps it and 3 drops it whole.
        int limit;
        // May be shorter than the limit: man, joiner, woman is 2 + 1 + 2 units, and a cut at 4
        // drops the half pair and then the joiner left at the end, leaving 2.
        std::wstring typed;
    } cases[] = {
        {"plain text", L"亲，您好，今天下单明天发", 300, L"亲，您好，今天下单明天发"},
        {"spaces at the ends stay", L"  好的  ", 300, L"  好的  "},
        {"a NUL in the middle goes", std::wstring(L"好的\0明天发", 6), 300, L"好的明天发"},
        {"line breaks: one space a run", L"第一行\r\n\r\n第二行\n", 300, L"第一行 第二行 "},
        {"tab, VT, FF", L"a\tb\v\fc", 300, L"a b c"},
        {"line and paragraph separators, NEL", L"a\u2028b\u2029c\u0085d", 300, L"a b c d"},
        {"a removed unit inside a run of breaks", L"a\n\u200B\nb", 300, L"a b"},
        {"other C0 controls and DEL",
         L"a\x01\x1b"
         L"b\x7f",
         300, L"ab"},
        {"C1 controls",
         L"a\u0080\u009F"
         L"b",
         300, L"ab"},
        {"bidirectional overrides and embeddings", L"订单\u202E123\u202C号\u202A\u202B\u202D", 300, L"订单123号"},
        {"isolates and marks", L"\u2066x\u2069\u2067\u2068y\u200E\u200F\u061C", 300, L"xy"},
        {"zero-width characters", L"亲\u200B\u200C\u2060\uFEFF\u180E\u2062在", 300, L"亲在"},
        {"interlinear annotation", L"a\uFFF9b\uFFFAc\uFFFB", 300, L"abc"},
        {"tag characters (a flag's tag sequence)", L"🏴\U000E0067\U000E0062\U000E0065\U000E007F好", 300, L"🏴好"},
        {"a joiner inside an emoji sequence stays", L"好的👨\u200D👩\u200D👧", 300, L"好的👨\u200D👩\u200D👧"},
        {"after a presentation selector too", L"❤\uFE0F\u200D🔥", 300, L"❤\uFE0F\u200D🔥"},
        {"a joiner between words goes", L"亲\u200D在\u200Da", 300, L"亲在a"},
        {"a joiner before the end goes", L"👍\u200D", 300, L"👍"},
        {"a doubled joiner: one stays", L"👨\u200D\u200D👩", 300, L"👨\u200D👩"},
        {"a lone high half goes",
         L"a\xD83D"
         L"b",
         300, L"ab"},
        {"a lone low half goes",
         L"a\xDE00"
         L"b",
         300, L"ab"},
        {"halves in the wrong order go", L"\xDE00\xD83D", 300, L""},
        {"cut at the limit", L"一二三四五", 3, L"一二三"},
        {"a pair at the limit is not split", L"ab😀c", 3, L"ab"},
        {"a pair just within the limit stays", L"ab😀c", 4, L"ab😀"},
        {"the cut leaves no joiner", L"👨\u200D👩", 3, L"👨"},
        {"the cut inside the pair after a joiner", L"👨\u200D👩", 4, L"👨"},
        {"removed units do not count", L"\u200B\u200B好的啊", 2, L"好的"},
        {"no limit", L"一二三四五", 0, L"一二三四五"},
        {"nothing visible", L"\u200B\u202E", 300, L""},
    };
    for (const auto& c : cases) {
        const std::wstring typed = TypedReplyText(c.text, c.limit);
        EXPECT_EQ(typed, c.typed) << c.name;
        // A cut that left a lone half or a trailing joiner would show up here, since the second
        // pass would remove it.
        EXPECT_EQ(TypedReplyText(typed, c.limit), typed) << c.name << ": twice";
    }
}

}  // namespace
}  // namespace lmj
