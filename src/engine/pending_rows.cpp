/*
 * Picks the message previews out of the OCR lines under a list header. Position is tested before
 * text, so lines outside the band are never cleaned or classified, and the rows that remain are
 * sorted by height, which makes the first one the topmost.
 */
#include "engine/pending_rows.h"

#include <algorithm>

#include "core/text_util.h"
#include "workbench/ocr_text.h"
#include "workbench/preview_text.h"
#include "workbench/text_classify.h"

namespace lmj {
namespace {

constexpr double kRowsStartBelowHeader = 16.0;  // exclusive
constexpr double kRowsEndBelowHeader = 190.0;   // inclusive
constexpr int kRowLeftSlack = 30;
constexpr size_t kMaxRowUnits = 40;

const wchar_t* const kChatUiNoiseWords[] = {L"已等待",   L"小时前",   L"分钟前",   L"全部在售", L"条数据",
                                            L"小额收款", L"快捷回复", L"待办详情", L"服务用语"};

double CentreY(const OcrLine& line) { return line.y + line.h * 0.5; }

}  // namespace

bool IsChatUiNoise(const std::wstring& text) {
    return IsWorkbenchUiNoise(text) || ContainsAny(text, kChatUiNoiseWords);
}

std::vector<PendingRow> ParsePendingRows(const std::vector<OcrLine>& lines, double header_centre_y, int header_left) {
    std::vector<PendingRow> rows;
    for (const OcrLine& line : lines) {
        const double centre = CentreY(line);
        // The in-range test is negated so that a NaN header centre, which fails both comparisons,
        // skips the line. For a header centre of 100, a centre of 116 is out while 116.5 and 290
        // are in.
        if (!(centre > header_centre_y + kRowsStartBelowHeader && centre <= header_centre_y + kRowsEndBelowHeader))
            continue;
        // Compared in 64 bits so a header at the far left cannot overflow the slack.
        if (static_cast<long long>(line.x) < static_cast<long long>(header_left) - kRowLeftSlack) continue;
        std::wstring text = CleanPreviewText(NormalizeLine(line.text));
        // The length limit applies to the cleaned text, so a long raw line can still pass.
        if (text.empty() || text.size() > kMaxRowUnits) continue;
        if (IsChatUiNoise(text) || !IsUsablePreviewText(text)) continue;
        rows.push_back(PendingRow{&line, std::move(text)});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const PendingRow& a, const PendingRow& b) { return CentreY(*a.line) < CentreY(*b.line); });
    return rows;
}

}  // namespace lmj
