// The workbench's own signs of a new buyer message: when a buyer writes in a conversation that
// is not open, the message popup, a "待回复" row and a red badge on the conversation's row
// appear by themselves ("set auto_signs off" leaves them to commands). The countdowns on the
// popup and the rows tick down in real time. The popup and the list are drawn in render.cpp.
#include <algorithm>
#include <cstdlib>

#include "workbench_sim/sim_app.h"

namespace lmj {
namespace sim {

namespace {

bool Fail(std::wstring* error, const std::wstring& text) {
    *error = text;
    return false;
}

const wchar_t kCountdownSuffix[] = L"秒后超时";

}  // namespace

int SimApp::SecondsLeft(ULONGLONG deadline) {
    if (deadline == 0) return -1;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return -1;
    return static_cast<int>((deadline - now + 999) / 1000);
}

int SimApp::TotalUnread() const {
    int total = 0;
    for (const Conversation& c : conversations_) total += c.unread;
    return total;
}

std::wstring SimApp::FitText(HFONT font, const std::wstring& text, int max_w) {
    HDC dc = GetDC(main_);
    HGDIOBJ old = SelectObject(dc, font);
    auto width = [&](const std::wstring& t) {
        SIZE size = {};
        GetTextExtentPoint32W(dc, t.c_str(), static_cast<int>(t.size()), &size);
        return static_cast<int>(size.cx);
    };
    std::wstring out = text;
    if (width(text) > max_w) {
        // The longest beginning that fits with the ellipsis after it.
        size_t n = text.size();
        while (n > 0 && width(text.substr(0, n) + L"…") > max_w) --n;
        out = text.substr(0, n) + L"…";
    }
    SelectObject(dc, old);
    ReleaseDC(main_, dc);
    return out;
}

void SimApp::RaiseSigns(Conversation& conv, const std::wstring& text) {
    const int seconds = SettingInt(L"countdown");
    ULONGLONG deadline = seconds > 0 ? GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000 : 0;
    // A conversation that is already waiting keeps the countdown of its first unanswered message.
    for (const PendingRow& row : pending_) {
        if (row.conv == conv.id && row.deadline) deadline = row.deadline;
    }
    if (badges_.insert(conv.id).second) {
        log_->Write("badge", {{"conv", conv.id}, {"state", L"on"}, {"by", L"message"}});
    }
    UpsertPendingRow(conv.id, text, deadline);
    ShowPopup(conv.id, text, deadline, TotalUnread());
}

void SimApp::UpsertPendingRow(const std::wstring& conv, const std::wstring& text, ULONGLONG deadline) {
    auto it = std::find_if(pending_.begin(), pending_.end(), [&](const PendingRow& r) { return r.conv == conv; });
    const bool added = it == pending_.end();
    // With pending_order newest_first the row of the newest message is on top, as the real
    // list orders itself; by default a new row goes to the bottom and a row keeps its place.
    const bool newest_first = SettingIs(L"pending_order", L"newest_first");
    if (added) it = pending_.insert(newest_first ? pending_.begin() : pending_.end(), PendingRow{conv});
    size_t row = static_cast<size_t>(it - pending_.begin());
    if (!added && newest_first && row > 0) {
        MovePendingRow(row, 0, L"message");
        row = 0;
    }
    PendingRow& r = pending_[row];
    r.text = text;
    std::replace(r.text.begin(), r.text.end(), L'\n', L' ');
    r.deadline = deadline;
    PendingRowText(row);  // works out the visible part
    log_->Write("pending_row", {{"conv", conv},
                                {"text", r.text},
                                {"visible", r.visible},
                                {"action", added ? L"added" : L"updated"},
                                {"row", std::to_wstring(row)}});
    RedrawBox(kPendingPanel);
}

void SimApp::MovePendingRow(size_t from, size_t to, const std::wstring& by) {
    if (from >= pending_.size()) return;
    to = std::min(to, pending_.size() - 1);
    const PendingRow row = pending_[from];
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(from));
    pending_.insert(pending_.begin() + static_cast<std::ptrdiff_t>(to), row);
    log_->Write("pending_moved",
                {{"conv", row.conv}, {"from", std::to_wstring(from)}, {"to", std::to_wstring(to)}, {"by", by}});
    RedrawBox(kPendingPanel);
}

void SimApp::RemovePendingRow(std::wstring conv, const std::wstring& by) {
    auto it = std::find_if(pending_.begin(), pending_.end(), [&](const PendingRow& r) { return r.conv == conv; });
    if (it == pending_.end()) return;
    pending_.erase(it);
    shown_seconds_.erase(conv);
    log_->Write("pending_removed", {{"conv", conv}, {"by", by}});
    RedrawBox(kPendingPanel);
}

void SimApp::ClearBadge(std::wstring conv, const std::wstring& by) {
    if (badges_.erase(conv)) log_->Write("badge", {{"conv", conv}, {"state", L"off"}, {"by", by}});
}

std::wstring SimApp::PendingRowText(size_t index) {
    PendingRow& row = pending_[index];
    const int seconds = SecondsLeft(row.deadline);
    HFONT font = Font(17);
    int room = kPendingPanel.right() - kPendingTextX - 16;
    if (row.deadline) {
        // Room for the longest countdown, so that the visible text stays while it ticks.
        HDC dc = GetDC(main_);
        HGDIOBJ old = SelectObject(dc, font);
        const std::wstring widest = std::wstring(L" 888") + kCountdownSuffix;
        SIZE size = {};
        GetTextExtentPoint32W(dc, widest.c_str(), static_cast<int>(widest.size()), &size);
        SelectObject(dc, old);
        ReleaseDC(main_, dc);
        room -= size.cx;
    }
    row.visible = FitText(font, row.text, room);
    shown_seconds_[row.conv] = seconds;
    return seconds > 0 ? row.visible + L" " + std::to_wstring(seconds) + kCountdownSuffix : row.visible;
}

void SimApp::TickCountdowns() {
    if (ExtraWindow* popup = FindExtra(kPopupName)) {
        if (IsWindowVisible(popup->hwnd) && SecondsLeft(popup_deadline_) != popup_shown_seconds_) {
            InvalidateRect(popup->hwnd, nullptr, TRUE);
            UpdateWindow(popup->hwnd);
        }
    }
    bool changed = false;
    for (size_t i = 0; i < pending_.size() && i < static_cast<size_t>(kPendingMaxRows); ++i) {
        auto it = shown_seconds_.find(pending_[i].conv);
        if (it == shown_seconds_.end() || it->second != SecondsLeft(pending_[i].deadline)) changed = true;
    }
    if (changed) RedrawBox(kPendingPanel);
}

// countdown <conv> <seconds>: restarts the countdown of the conversation's pending row and of
// the popup when it shows that conversation (0 takes the countdown away).
bool SimApp::CmdCountdown(const std::wstring& args, std::wstring* error) {
    std::wstring rest = args;
    const std::wstring id = TakeWord(&rest);
    const std::wstring word = TakeWord(&rest);
    wchar_t* end = nullptr;
    const long seconds = std::wcstol(word.c_str(), &end, 10);
    if (id.empty() || word.empty() || *end != 0 || seconds < 0 || seconds > 100000) {
        return Fail(error, L"usage: countdown <conv> <seconds>");
    }
    const ULONGLONG deadline = seconds > 0 ? GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000 : 0;
    bool found = false;
    for (PendingRow& row : pending_) {
        if (row.conv == id) {
            row.deadline = deadline;
            found = true;
        }
    }
    ExtraWindow* popup = FindExtra(kPopupName);
    if (popup && popup_conv_ == id) {
        popup_deadline_ = deadline;
        found = true;
        InvalidateRect(popup->hwnd, nullptr, TRUE);
        UpdateWindow(popup->hwnd);
    }
    if (!found) return Fail(error, L"no pending row or popup for " + id);
    log_->Write("countdown", {{"conv", id}, {"seconds", std::to_wstring(seconds)}});
    RedrawBox(kPendingPanel);
    return true;
}

}  // namespace sim
}  // namespace lmj
