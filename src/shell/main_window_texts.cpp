/*
 * Turns plain values into the texts of the main window and the tray, and takes the small decisions
 * behind the run log and the draft list. Nothing is remembered between calls, so the caller passes
 * in both the rows it last drew and the drafts now pending. For a draft command these meet in
 * TargetOfDraftCommand, which compares the two lists, picks a row among the drawn ones and looks
 * its id up among the pending ones. The log works in two steps: one function chooses the first
 * entry to take, another formats a single entry.
 */
#include "shell/main_window_texts.h"

#include <cmath>
#include <ctime>

#include "core/text_util.h"

namespace lmj {

const wchar_t kMainWindowTitle[] = L"鹿鸣集客服助手 · 4 店全自动";
const wchar_t kProductName[] = L"鹿鸣集客服助手";

namespace {

const wchar_t kResumeHint[] = L"　→ 点「❚❚ 暂停」恢复";

}  // namespace

// A guard pause has two wordings, one for a running engine and one for a stopped one; both carry
// the reason and the hint how to resume.
std::wstring StatusLineText(bool running, bool guard_paused, const std::wstring& pause_reason,
                            const std::wstring& status) {
    std::wstring line;
    if (running) {
        line = guard_paused ? L"❚❚ 护栏暂停（消息全部跳过）：" + pause_reason + kResumeHint
                            : std::wstring(L"● 全自动运行中");
    } else if (guard_paused) {
        line = L"❚❚ 已暂停：" + pause_reason + kResumeHint;
    } else {
        line = L"■ 已停止";
    }
    // The engine's status is left out when the line already contains it, so a status equal to the
    // pause reason is not shown twice.
    if (!status.empty() && line.find(status) == std::wstring::npos) line += L"　·　" + status;
    return line;
}

std::wstring ModeLinesText(const std::wstring& workbench, const std::wstring& relogin_status) {
    return L"模式：全自动　｜　" + workbench + L"\n" + relogin_status;
}

std::wstring StatsLineText(const StatsFigures& f) {
    std::wstring line = FormatW(L"已回复 %d · 草稿 %d · 拦截 %d · 错误 %d · 今日 %d ｜ ", f.replied, f.drafts,
                                f.blocked, f.errors, f.sent_today);
    line += L"耀林云 ";
    // Switched off is tested before not ready, so a disabled cloud reads as off even when it is
    // also not set up.
    if (!f.cloud_enabled) {
        line += L"已关";
    } else if (!f.cloud_ready) {
        line += L"待配置";
    } else {
        line += FormatW(L"%d 条", f.cloud_messages);
    }
    return line;
}

std::wstring LogListLineText(int hour, int minute, int second, const std::wstring& level, const std::wstring& text) {
    std::wstring line = FormatW(L"%02d:%02d:%02d  ", hour, minute, second);
    if (level == L"warn") {
        line += L"⚠ ";
    } else if (level == L"error") {
        line += L"✖ ";
    }
    std::wstring one_line = text;
    for (wchar_t& c : one_line) {
        // Replaced one for one, so a CR LF pair becomes two blanks and the length stays the same.
        if (c == L'\r' || c == L'\n') c = L' ';
    }
    return line + one_line;
}

void LocalClock(double time, int* hour, int* minute, int* second) {
    *hour = *minute = *second = 0;
    // Checked before the cast, because converting NaN or a value too large for the integer type is
    // undefined. The caller then gets the 00:00:00 set above.
    if (!std::isfinite(time) || time < 0 || time > 32503680000.0) return;  // beyond year 3000
    const __time64_t t = static_cast<__time64_t>(std::trunc(time));
    struct tm local = {};
    if (_localtime64_s(&local, &t) != 0) return;
    *hour = local.tm_hour;
    *minute = local.tm_min;
    *second = local.tm_sec;
}

size_t FirstLogEntryToTake(const std::vector<int64_t>& seqs, int64_t last_shown, size_t cap) {
    // A refill takes the newest entries only: 250 entries with a cap of 200 start at index 50,
    // while 120 entries start at 0.
    if (last_shown < 0) return seqs.size() > cap ? seqs.size() - cap : 0;
    // Walks back from the newest entry and stops at the first one already shown, which relies on
    // ascending numbers. With 5, 6, 7, 8 and 6 shown last it returns 2, so 7 and 8 are taken. The
    // cap plays no part here.
    size_t first = seqs.size();
    while (first > 0 && seqs[first - 1] > last_shown) --first;
    return first;
}

std::wstring DraftListLineText(const std::wstring& context, const std::wstring& reply) {
    return context.substr(0, 26) + L"  →  " + reply.substr(0, 34);
}

int PickDraftIndex(int selected, int count) {
    if (count <= 0) return -1;
    // With 3 rows, both -1 and 3 give row 2.
    if (selected < 0 || selected >= count) return count - 1;
    return selected;
}

bool DraftListChanged(const std::vector<DraftRow>& drawn, const std::vector<DraftRow>& pending) {
    // Equal sizes are settled first, so the loop may use one index for both lists.
    if (drawn.size() != pending.size()) return true;
    for (size_t i = 0; i < drawn.size(); ++i) {
        if (drawn[i].id != pending[i].id || drawn[i].line != pending[i].line) return true;
    }
    return false;
}

int RowOfDraft(const std::vector<DraftRow>& rows, const std::wstring& id) {
    // Without this an empty id would match a row whose own id is empty.
    if (id.empty()) return -1;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

// The selection is an index into the rows on screen, so it is resolved against `drawn` and never
// against `pending`. With A, B drawn and B, C pending, selection 0 gives id A, not pending, and
// selection 1 gives id B, still pending although it has moved to row 0. Both ask for a redraw.
DraftCommandTarget TargetOfDraftCommand(const std::vector<DraftRow>& drawn, int selected,
                                        const std::vector<DraftRow>& pending) {
    DraftCommandTarget target;
    target.redraw = DraftListChanged(drawn, pending);
    const int row = PickDraftIndex(selected, static_cast<int>(drawn.size()));
    // Nothing was drawn: the id stays empty, but the redraw flag set above still reaches the
    // caller.
    if (row < 0) return target;
    target.id = drawn[static_cast<size_t>(row)].id;
    target.pending = RowOfDraft(pending, target.id) >= 0;
    return target;
}

std::wstring DraftBuyerLabel(const std::wstring& display_name, const std::wstring& shop_name,
                             const std::wstring& buyer_nickname, const std::wstring& visitor_id) {
    // Names are judged after trimming, so one made of blanks counts as missing and the next choice
    // is used.
    if (!TrimWhitespace(display_name).empty()) return TrimWhitespace(display_name);
    const std::wstring nick = TrimWhitespace(buyer_nickname);
    if (!nick.empty()) {
        const std::wstring shop = TrimWhitespace(shop_name);
        return shop.empty() ? nick : L"[" + shop + L"] " + nick;
    }
    return TrimWhitespace(visitor_id);
}

std::wstring SendDraftQuestion(const std::wstring& buyer, const std::wstring& context, const std::wstring& reply,
                               const std::wstring& reason) {
    std::wstring text = L"确认发送这条回复？\n\n买家：";
    // A draft made for one buyer may be read while another conversation is open: name the
    // buyer first, then what the buyer wrote.
    if (!buyer.empty()) text += buyer + L"\n";
    text += context.substr(0, 80) + L"\n\n回复：" + reply + L"\n\n这会真的发给买家。";
    // The draft's reason is searched, not the buyer's words or the reply. A hit only adds a
    // warning to the question.
    if (reason.find(L"退款") != std::wstring::npos || reason.find(L"投诉") != std::wstring::npos) {
        text += L"\n\n⚠ 这条命中敏感词，建议人工改写后再发。";
    }
    return text;
}

std::wstring AutoStartQuestion(const std::wstring& workbench) {
    return L"即将以【全自动】模式运行：程序会自动把 AI 生成的回复\n直接发送给买家。\n\n当前权限：" + workbench +
           L"\n\n确定继续吗？";
}

std::wstring TriggerModeQuestion(const std::wstring& current) {
    return L"选择触发方式（当前：" + current +
           L"）\n\n1 = 通知驱动（推荐）：只盯右下角新消息弹窗，点一次进会话\n2 = "
           L"混合：通知为主，长时间没通知时兜底扫一次当前会话\n\n回车确认 1，输入 2 "
           L"选混合，取消放弃。\n\n选『是』= 通知驱动，选『否』= 混合模式";
}

std::wstring ProbeRegionText(const std::wstring& report) {
    return L"已抓取右下角弹窗检测区：\n\n" + report +
           L"\n\n截图已保存到程序目录 logs\\notify_probe.bmp，可打开确认区域是否正确。";
}

std::wstring TrayTipText(bool has_engine, bool running, bool guard_paused, int replied) {
    const std::wstring name = kProductName;
    if (!has_engine) return name;
    if (!running) return name + L" · 已停止";
    if (guard_paused) return name + L" · 护栏暂停中";
    return name + L" · 运行中（已回 " + std::to_wstring(replied) + L" 条）";
}

std::wstring CutUnits(const std::wstring& text, size_t max_units) {
    return text.size() > max_units ? text.substr(0, max_units) : text;
}

std::vector<TrayMenuItem> TrayMenuItems(bool running, bool prevent_sleep) {
    auto item = [](int id, const std::wstring& text, bool greyed = false) {
        TrayMenuItem i;
        i.id = id;
        i.text = text;
        i.greyed = greyed;
        return i;
    };
    // A default item, with id 0 and no text, is the separator.
    const TrayMenuItem separator;
    std::vector<TrayMenuItem> menu;
    menu.push_back(item(kTrayShow, L"显示主界面"));
    // Marks the item just pushed, so it must stay directly behind the push of the show command.
    menu.back().is_default = true;
    menu.push_back(separator);
    // Shares id 0 with the separators; only its text tells it apart from them.
    menu.push_back(item(0, running ? L"● 运行中 · 全自动" : L"■ 已停止 · 全自动", true));
    menu.push_back(item(kTrayToggleRun, running ? L"暂停自动回复" : L"开始自动回复"));
    menu.push_back(separator);
    menu.push_back(item(kTrayTriggerMode, L"触发方式…"));
    menu.push_back(item(kTrayProbeRegion, L"捕获弹窗 / 定位聊天区…"));
    menu.push_back(item(kTrayAiSettings, L"耀林云智能客服设置…"));
    menu.push_back(item(kTrayUpdate, L"检查更新 / 升级…"));
    menu.push_back(item(kTrayReconnect, L"立即重连（工作台掉线时）"));
    menu.push_back(item(kTrayReplySettings, L"回复设置（延迟秒数）…"));
    menu.push_back(
        item(kTrayPreventSleep, prevent_sleep ? L"防息屏：已开启（点此关闭）" : L"防息屏：已关闭（点此开启）"));
    menu.push_back(item(kTrayReload, L"重新载入配置"));
    menu.push_back(separator);
    menu.push_back(item(kTrayExit, L"退出客服助手"));
    return menu;
}

}  // namespace lmj
