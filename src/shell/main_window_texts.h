// The texts and small decisions of the main window and its tray icon, kept apart from the
// window code so that they are tested as tables: the status, mode and statistics lines, the
// run-log and draft lines, the draft the list selects, the send question with the draft's
// buyer, the tray tip and the tray menu.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lmj {

// ---- fixed texts ---------------------------------------------------------------------------
extern const wchar_t kMainWindowTitle[];  // "鹿鸣集客服助手 · 4 店全自动"
extern const wchar_t kProductName[];      // "鹿鸣集客服助手"

// ---- status refresh --------------------------------------------------------------------------

// Line 2001: running, guard pause and the engine's status text.
std::wstring StatusLineText(bool running, bool guard_paused, const std::wstring& pause_reason,
                            const std::wstring& status);
// Lines 2002: the mode, the workbench description and the relogin status.
std::wstring ModeLinesText(const std::wstring& workbench, const std::wstring& relogin_status);

struct StatsFigures {
    int replied = 0;
    int drafts = 0;
    int blocked = 0;
    int errors = 0;
    int sent_today = 0;
    bool cloud_enabled = true;
    bool cloud_ready = false;
    int cloud_messages = 0;
};
// Line 2003.
std::wstring StatsLineText(const StatsFigures& f);

// One run-log line: "%02d:%02d:%02d  ", the level mark ("⚠ " warn, "✖ " error) and the text on
// one line (CR and LF become blanks).
std::wstring LogListLineText(int hour, int minute, int second, const std::wstring& level, const std::wstring& text);
// The local time of a log entry's time (seconds since 1970, truncated to whole seconds).
void LocalClock(double time, int* hour, int* minute, int* second);

// Which log entries the run-log list takes, given their sequence numbers in ring order and the
// newest one shown (-1: refill from scratch): the index of the first one taken (the entries
// from there to the end are taken; none when it equals the count).
size_t FirstLogEntryToTake(const std::vector<int64_t>& seqs, int64_t last_shown, size_t cap);
// Most lines the run log holds.
constexpr size_t kRunLogCap = 200;

// One draft line: at most 26 units of the context, "  →  ", at most 34 units of the reply.
std::wstring DraftListLineText(const std::wstring& context, const std::wstring& reply);

// The row of the draft list meant by its selection (-1: none): the last one without selection,
// the last one for an index beyond the end. -1 when there are no rows.
int PickDraftIndex(int selected, int count);

// One row of the draft list: the draft it stands for and the line it shows.
struct DraftRow {
    std::wstring id;
    std::wstring line;
};

// Whether the rows as drawn no longer show the pending drafts: another draft, another order or
// another line. Their number alone says nothing: one draft may leave while another arrives.
bool DraftListChanged(const std::vector<DraftRow>& drawn, const std::vector<DraftRow>& pending);

// The row that shows the draft `id` (-1: none does, or no id).
int RowOfDraft(const std::vector<DraftRow>& rows, const std::wstring& id);

// What a command on the draft list (send, dismiss) acts on: the draft the merchant saw on the
// selected row, or on the last row without a selection, by its id.
struct DraftCommandTarget {
    std::wstring id;       // empty when no row was drawn
    bool pending = false;  // that draft is still pending; when not, the command acts on none
    bool redraw = false;   // the list no longer shows the pending drafts: drawn again first
};
DraftCommandTarget TargetOfDraftCommand(const std::vector<DraftRow>& drawn, int selected,
                                        const std::vector<DraftRow>& pending);

// Who a draft is for, as the user knows the buyer: its display name, else the nickname (with
// the shop in brackets), else the visitor id; empty when the draft names no buyer.
std::wstring DraftBuyerLabel(const std::wstring& display_name, const std::wstring& shop_name,
                             const std::wstring& buyer_nickname, const std::wstring& visitor_id);
// The send question: the buyer, the first 80 units of the context, the reply, and the warning
// for a draft whose reason names a refund or a complaint.
std::wstring SendDraftQuestion(const std::wstring& buyer, const std::wstring& context, const std::wstring& reply,
                               const std::wstring& reason);

// The "auto" start question with the workbench description.
std::wstring AutoStartQuestion(const std::wstring& workbench);
// The trigger-mode question with the current mode.
std::wstring TriggerModeQuestion(const std::wstring& current);
// The notification-region probe box with the engine's report.
std::wstring ProbeRegionText(const std::wstring& report);

// ---- tray ------------------------------------------------------------------------------------

// The tip: plain without an engine, else stopped, paused or running with the replies so far.
std::wstring TrayTipText(bool has_engine, bool running, bool guard_paused, int replied);
// A text cut to at most max_units UTF-16 units.
std::wstring CutUnits(const std::wstring& text, size_t max_units);

// Tray menu ids.
enum TrayCommand : int {
    kTrayShow = 6001,
    kTrayToggleRun = 6002,
    kTrayTriggerMode = 6003,
    kTrayAiSettings = 6005,
    kTrayReload = 6006,
    kTrayExit = 6007,
    kTrayUpdate = 6010,
    kTrayReconnect = 6011,
    kTrayReplySettings = 6012,
    kTrayPreventSleep = 6013,
    kTrayProbeRegion = 6016,
};

struct TrayMenuItem {
    int id = 0;         // 0: a separator or the greyed state line
    std::wstring text;  // empty: a separator
    bool greyed = false;
    bool is_default = false;
};

// The menu, top to bottom.
std::vector<TrayMenuItem> TrayMenuItems(bool running, bool prevent_sleep);

}  // namespace lmj
