// The chat-area and pending-list dumps: one capture each, recognised and parsed with the same
// steps the reply engine takes, so a user can see why a message was or was not read.
#include <algorithm>

#include "core/text_util.h"
#include "engine/pending_rows.h"
#include "selftest/workbench_dumps.h"
#include "workbench/chat_blocks.h"
#include "workbench/ocr_text.h"
#include "workbench/window_helpers.h"

namespace lmj {
namespace {

const wchar_t* SideLabel(int side) {
    if (side == kSideBuyer) return L"买家";
    if (side == kSideSeller) return L"商家";
    return L"未知";
}

// Drops the half pixel, which is enough for printing and for a click position; the list parser is
// given the exact centre instead.
int CentreY(const OcrLine& line) { return static_cast<int>(line.y + line.h * 0.5); }

// The two enhanced pictures of the chat area, recognised for comparison with the plain one.
void AppendChatVariants(Engine& engine, const Bitmap& picture, const std::wstring& logs_dir, std::wstring* report) {
    // Keeps a margin beyond the buyer limit: with the default of 0.55, the left 67% of the
    // picture's width is kept.
    const double left_fraction = engine.config().GetDouble("buyer_x_max", 0.55) + 0.12;
    const struct {
        const wchar_t* label;
        const wchar_t* file;
        Bitmap picture;
    } variants[] = {
        {L"白底化增强", L"chat_dump_enh.bmp", Bitmap::StretchForOcr(picture)},
        {L"白底化+左侧买家区", L"chat_dump_left.bmp",
         Bitmap::StretchForOcr(Bitmap::KeepLeftPart(picture, left_fraction))},
    };
    for (const auto& v : variants) {
        // An enhancement that gave no picture is skipped without a line in the report, so the
        // other one is still tried.
        if (!v.picture.IsValid()) continue;
        Bitmap::SaveBmp(v.picture, PathJoin(logs_dir, v.file));
        const std::vector<OcrLine> lines = engine.ocr().Recognize(v.picture, 0);
        *report += FormatW(L"---- 对照[%s] %zu 行 ----\n", v.label, lines.size());
        for (const OcrLine& line : lines) {
            *report += FormatW(L"  x=%4d y=%4d | %s\n", line.x, line.y, line.text.c_str());
        }
    }
}

}  // namespace

// Goes through the steps in order of dependency: window, rectangle, region, OCR engine, capture.
// Each failure returns what was gathered so far plus its own reason, so the last line of a short
// report names the step that stopped it.
std::wstring DumpChat(Engine& engine, const std::wstring& logs_dir) {
    if (!engine.EnsureWorkbench()) return L"未找到工作台窗口\n";
    RECT win;
    if (!GetUsableWindowRect(engine.WorkbenchWindow(), &win)) return L"取不到工作台窗口矩形\n";
    std::wstring report = FormatW(L"窗口矩形=(%d,%d)-(%d,%d)  %dx%d\n", win.left, win.top, win.right, win.bottom,
                                  win.right - win.left, win.bottom - win.top);
    bool ok = false;
    const ScreenRect chat = engine.RegionFromConfig("chat_region", &ok);
    if (!ok) return report + L"chat_region 未校准\n";
    report += FormatW(L"聊天区=(%d,%d) %dx%d\n", chat.x, chat.y, chat.w, chat.h);
    if (!engine.EnsureOcr()) return report + L"OCR 引擎不可用\n";
    std::wstring error;
    const Bitmap picture = CaptureRegion(chat, &error);
    if (!picture.IsValid()) return report + L"截图失败：" + error + L"\n";
    report += FormatW(L"截图 OK  %dx%d\n", picture.width, picture.height);
    // Saved before recognition, so the picture can be compared with the OCR lines even when none
    // were read.
    Bitmap::SaveBmp(picture, PathJoin(logs_dir, L"chat_dump.bmp"));
    report += L"OCR 放大倍率=" + FormatFixed(engine.ocr().scale, 2) + L"\n";

    const std::vector<OcrLine> lines = engine.ocr().Recognize(picture, 0);
    report += FormatW(L"---- OCR 原始行 %zu 条 ----\n", lines.size());
    for (const OcrLine& line : lines) {
        report += FormatW(L"  x=%4d y=%4d w=%4d right=%4d cy=%4d | %s\n", line.x, line.y, line.w, line.x + line.w,
                          CentreY(line), line.text.c_str());
    }

    const Config& config = engine.config();
    const double buyer_x_max = config.GetDouble("buyer_x_max", 0.55);
    const double seller_x_min = config.GetDouble("seller_x_min", 0.55);
    const int row_gap = config.GetInt("row_gap", 32);
    // The width given is that of the captured picture, not of the configured region, because the x
    // values of the lines are measured in the picture and the two limits are fractions of its
    // width.
    const std::vector<ChatBlock> blocks = SplitChatBlocks(lines, picture.width, buyer_x_max, seller_x_min, row_gap);
    // The strings made by FormatFixed live until the whole expression ends, so their c_str
    // pointers stay valid during the FormatW call.
    report +=
        FormatW(L"---- 分块 %zu 条（buyer_x_max=%s seller_x_min=%s row_gap=%d，chat_w=%d）----\n", blocks.size(),
                FormatFixed(buyer_x_max, 2).c_str(), FormatFixed(seller_x_min, 2).c_str(), row_gap, picture.width);
    for (const ChatBlock& b : blocks) {
        // Prints the normalised text beside the raw text, so a reader can see what normalising
        // changed. The raw text is cut to 90 units; substr from 0 also accepts a shorter or empty
        // text.
        report += FormatW(L"  [%s] x=%4d..%4d y=%4d norm=%s | %s\n", SideLabel(b.side), b.x, b.x + b.w, b.y,
                          NormalizeBlockText(b).c_str(), b.text.substr(0, 90).c_str());
    }
    const std::vector<ChatBlock> buyer = FilterBuyer(blocks);
    report += FormatW(L"---- FilterBuyer 后 %zu 条 ----\n", buyer.size());
    for (const ChatBlock& b : buyer) report += L"  " + NormalizeBlockText(b) + L"\n";

    // Comes after the plain results are complete, so the enhanced pictures have no influence on
    // the blocks listed above.
    AppendChatVariants(engine, picture, logs_dir, &report);
    return report;
}

// Follows the pending list from capture to the point that would be clicked, but only prints that
// point. The handled records are listed even when no header or row was found, since they do not
// depend on this picture.
std::wstring DumpPending(Engine& engine, const std::wstring& logs_dir) {
    if (!engine.EnsureWorkbench()) return L"未找到工作台窗口\n";
    bool ok = false;
    // Fractions of the workbench window, as the pending-list path takes them.
    const ScreenRect region = engine.RegionFromConfig("notify.region", &ok);
    if (!ok) return L"notify.region 未校准\n";
    std::wstring report = FormatW(L"待回复区域=(%d,%d) %dx%d\n", region.x, region.y, region.w, region.h);
    if (!engine.EnsureOcr()) return report + L"OCR 引擎不可用\n";
    std::wstring error;
    const Bitmap picture = CaptureRegion(region, &error);
    if (!picture.IsValid()) return report + L"截图失败：" + error + L"\n";
    Bitmap::SaveBmp(picture, PathJoin(logs_dir, L"pending_dump.bmp"));

    const std::vector<OcrLine> lines = engine.ocr().Recognize(picture, 0);
    report += FormatW(L"---- OCR 原始行 %zu 条 ----\n", lines.size());
    // Points into lines, as the parsed rows do later, so the vector must stay unchanged until the
    // click line has been written.
    const OcrLine* header = nullptr;
    for (const OcrLine& line : lines) {
        const std::wstring t = NormalizeLine(line.text);
        report += FormatW(L"  y=%4d x=%4d w=%4d | %s\n", CentreY(line), line.x, line.w, t.c_str());
        // Both words must be in the same normalised line, and the first such line wins. The loop
        // goes on after a match because it also prints the remaining lines.
        if (header == nullptr && ContainsText(t, L"待回复") && ContainsText(t, L"消息")) header = &line;
    }
    if (header == nullptr) {
        report += L"---- 未识别到「待回复消息」标题行 ----\n";
    } else {
        // Kept as a double because the row limits are compared exactly. A header with y = 100 and
        // h = 25 has its centre at 112.5, so a row centred at 128.5 is excluded; a centre
        // truncated to 112 would let it in.
        const double header_y = header->y + header->h * 0.5;
        report += FormatW(L"---- 标题行 y=%d x=%d ----\n", static_cast<int>(header_y), header->x);
        const std::vector<PendingRow> rows = ParsePendingRows(lines, header_y, header->x);
        // An empty list is tested first, since front() on an empty vector is undefined.
        if (rows.empty() || rows.front().line == nullptr) {
            report += L"---- 未找到可点击的消息预览行 ----\n";
        } else {
            const OcrLine& line = *rows.front().line;
            // Adding the region's origin turns picture coordinates into screen coordinates. The
            // point lies at the middle of the line but at most 140 pixels from its left end: a
            // width of 200 gives 100, a width of 400 gives 140.
            const int x = region.x + line.x + std::min(line.w / 2, 140);
            const int y = region.y + CentreY(line);
            report += FormatW(L"---- 预计点击：%s @(%d,%d) ----\n", rows.front().text.c_str(), x, y);
        }
    }
    const std::map<std::wstring, double> handled = engine.HandledPendingRows();
    report += FormatW(L"---- 已处理记录 %zu 条 ----\n", handled.size());
    // Read once, so that all the ages below are measured from the same moment.
    const double now = NowSeconds();
    for (const auto& entry : handled) {
        report += FormatW(L"  %.0fs 前：%s\n", now - entry.second, entry.first.c_str());
    }
    return report;
}

}  // namespace lmj
