/*
 * Pins the limits by which ParsePendingRows picks buyer messages out of the OCR lines under a
 * header, and the texts that IsChatUiNoise turns away. RowLine places a line relative to one fixed
 * header, so a case is just an offset and a text, and Texts reduces the result to strings for
 * comparison. The pixel limits are tested in pairs, one value just inside and its neighbour just
 * outside, so moving a limit by a single pixel fails a test.
 */
#include "engine/pending_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text_util.h"

namespace lmj {
namespace {

// The header "待回复 … 消息" centred at y 110 (100 + 20 / 2), its left edge at x 50.
constexpr double kHeaderCentre = 110;
constexpr int kHeaderLeft = 50;

// A line of height 20 whose centre lies `below` px under the header's centre.
OcrLine RowLine(const wchar_t* text, double below, int x = kHeaderLeft) {
    // OcrLine takes the top edge, so half the height comes off: `below` 17 gives top 117 and
    // centre 127.
    return OcrLine{text, x, static_cast<int>(kHeaderCentre + below) - 10, 200, 20};
}

std::vector<std::wstring> Texts(const std::vector<PendingRow>& rows) {
    std::vector<std::wstring> out;
    for (const PendingRow& r : rows) out.push_back(r.text);
    return out;
}

TEST(ParsePendingRows, RowsLieMoreThan16AndAtMost190PxBelowTheHeader) {
    // Offsets 16 and 191 fall just outside, 17 and 190 just inside; -40 lies above the header.
    const std::vector<OcrLine> lines = {
        RowLine(L"在吗", 16),          RowLine(L"有赠品吗", 17),    RowLine(L"能放电陶炉上用吗", 190),
        RowLine(L"什么时候发货", 191), RowLine(L"还有库存吗", -40),
    };
    EXPECT_EQ(Texts(ParsePendingRows(lines, kHeaderCentre, kHeaderLeft)),
              (std::vector<std::wstring>{L"有赠品吗", L"能放电陶炉上用吗"}));
}

TEST(ParsePendingRows, RowsStartAtMost30PxLeftOfTheHeader) {
    // Left edges 19 and 20 against a limit of 50 - 30 = 20: only the second stays.
    const std::vector<OcrLine> lines = {RowLine(L"在吗", 40, kHeaderLeft - 31),
                                        RowLine(L"有赠品吗", 80, kHeaderLeft - 30)};
    EXPECT_EQ(Texts(ParsePendingRows(lines, kHeaderCentre, kHeaderLeft)), (std::vector<std::wstring>{L"有赠品吗"}));
    // A header at the far left cannot overflow the slack.
    EXPECT_EQ(ParsePendingRows(lines, kHeaderCentre, -2147483647 - 1).size(), 2u);
}

TEST(ParsePendingRows, KeepsCleanedUsableTextsOf1To40Units) {
    const std::wstring forty = L"这个烤盘的内部尺寸到底是多大呢可以放得下两片普通吐司面包吗我想买来给孩子做早餐用";
    // Guards the literal itself: an edit that changed its length would shift the 40/41 boundary
    // unnoticed.
    ASSERT_EQ(forty.size(), 40u);
    const std::wstring forty_one = forty + L"啦";
    const std::vector<OcrLine> lines = {
        RowLine(L"1个账号 ． 1条待回复消息孔多深179秒后超时", 30),
        RowLine(forty.c_str(), 50),
        RowLine(forty_one.c_str(), 70),
        RowLine(L"3分钟前", 90),       // interface noise
        RowLine(L"全部在售 12", 110),  // a noise word of the list
        RowLine(L"O", 130),            // not a usable preview
        RowLine(L"晴**", 150),         // only a masked nickname: cleans to nothing
    };
    const std::vector<PendingRow> rows = ParsePendingRows(lines, kHeaderCentre, kHeaderLeft);
    ASSERT_EQ(Texts(rows), (std::vector<std::wstring>{L"孔多深", forty}));
    // A row points at the caller's own OCR line, so the vector must outlive the rows.
    EXPECT_EQ(rows[0].line, &lines[0]);
    EXPECT_EQ(rows[1].line, &lines[1]);
}

TEST(ParsePendingRows, SortedByCentreAndEqualCentresKeepTheOcrOrder) {
    // Given out of order, so the result depends on sorting; the two lines at 80 show that ties are
    // not swapped.
    const std::vector<OcrLine> lines = {
        RowLine(L"第三行的问题", 120),
        RowLine(L"第一行的问题", 40),
        RowLine(L"并列甲", 80),
        RowLine(L"并列乙", 80),
    };
    EXPECT_EQ(Texts(ParsePendingRows(lines, kHeaderCentre, kHeaderLeft)),
              (std::vector<std::wstring>{L"第一行的问题", L"并列甲", L"并列乙", L"第三行的问题"}));
    EXPECT_TRUE(ParsePendingRows({}, kHeaderCentre, kHeaderLeft).empty());
}

TEST(IsChatUiNoise, WorkbenchNoiseAndTheListsOwnWords) {
    static const struct {
        const wchar_t* text;
        bool noise;
    } cases[] = {
        {L"5分钟前", true},     {L"商品全部在售中", true}, {L"已等待3分钟", true},  {L"2小时前", true},
        {L"共12条数据", true},  {L"小额收款", true},       {L"快捷回复", true},     {L"待办详情", true},
        {L"服务用语", true},    {L"1个账号", true},        {L"MsgRemindDlg", true}, {L"", true},
        {L"你好，在吗", false}, {L"这个不粘锅吗", false},  {L"OK", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsChatUiNoise(c.text), c.noise) << WideToUtf8(c.text);
}

}  // namespace
}  // namespace lmj
