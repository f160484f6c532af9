// The workbench simulator: state, commands, event log and drawing of one full-screen window
// that looks to the assistant like the marketplace's chat workbench.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sim/workbench_sim_protocol.h"

namespace lmj {
namespace sim {

struct Message {
    int side = 0;  // 0 buyer, 1 seller, 2 centred note (times, "以下为新消息", ...)
    std::wstring text;
};

struct Conversation {
    std::wstring id;
    std::wstring nickname;
    std::wstring shop;
    int buyer_pattern = 0;
    int shop_pattern = 0;
    std::vector<Message> messages;
    std::wstring draft;  // what the input box held when another conversation was opened
    int unread = 0;
};

// A further top-level window of the simulator's process (notices, popups, dialogs). Its
// behaviour on a click is whatever the command that made it put into on_click.
struct ExtraWindow {
    std::wstring name;
    std::wstring class_name;
    std::wstring body;  // text drawn inside; the title when empty
    HWND hwnd = nullptr;
    std::function<void(int x, int y)> on_click;  // client coordinates
    std::function<void(HDC dc, HWND hwnd, const RECT& client)> paint;  // its own look; else the body text
};

constexpr UINT_PTR kScheduleTimer = 1;

using Fields = std::vector<std::pair<std::string, std::wstring>>;

// Append-only UTF-8 event log (format in workbench_sim_protocol.h), readable while written.
class EventLog {
public:
    ~EventLog();
    bool Open(const std::wstring& path);
    void Write(const std::string& name, const Fields& fields);

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
    long seq_ = 0;
    ULONGLONG start_ = 0;
};

class SimApp {
public:
    using Handler = bool (SimApp::*)(const std::wstring& args, std::wstring* error);

    SimApp(HINSTANCE instance, EventLog* log);
    ~SimApp();

    bool CreateMainWindow(const std::wstring& title);
    HWND main() const { return main_; }

    // One command line (see README.md); false with a reason for an unknown or malformed one.
    bool RunCommand(const std::wstring& line, std::wstring* error);
    // Several lines separated by line breaks; empty lines and "#" comments are skipped.
    bool RunScript(const std::wstring& text);
    void LoadDefaultScenario();

    // Window procedures forward here.
    LRESULT MainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT ExtraProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

private:
    // commands (commands.cpp)
    bool CmdBuyer(const std::wstring& args, std::wstring* error);
    bool CmdSeller(const std::wstring& args, std::wstring* error);
    bool CmdNote(const std::wstring& args, std::wstring* error);
    bool CmdOpen(const std::wstring& args, std::wstring* error);
    bool CmdConv(const std::wstring& args, std::wstring* error);
    bool CmdClear(const std::wstring& args, std::wstring* error);
    bool CmdReset(const std::wstring& args, std::wstring* error);
    bool CmdSet(const std::wstring& args, std::wstring* error);
    bool CmdWindow(const std::wstring& args, std::wstring* error);
    bool CmdClose(const std::wstring& args, std::wstring* error);
    bool CmdShow(const std::wstring& args, std::wstring* error);
    bool CmdHide(const std::wstring& args, std::wstring* error);
    bool CmdMinimize(const std::wstring& args, std::wstring* error);
    bool CmdRestore(const std::wstring& args, std::wstring* error);
    bool CmdMove(const std::wstring& args, std::wstring* error);
    bool CmdRetitle(const std::wstring& args, std::wstring* error);
    bool CmdMark(const std::wstring& args, std::wstring* error);
    bool CmdAfter(const std::wstring& args, std::wstring* error);
    bool CmdQuit(const std::wstring& args, std::wstring* error);
    static const std::map<std::wstring, Handler>& CommandTable();

    // state changes shared by commands and input
    Conversation* Find(const std::wstring& id);
    Conversation* Open();
    bool AddMessage(const std::wstring& args, int side, std::wstring* error);
    void OpenConversation(const std::wstring& id, const std::wstring& trigger);
    void SendFromInput(const std::wstring& via);
    void Quit(const std::wstring& reason);
    HWND WindowByName(const std::wstring& name, std::wstring* error);
    void Redraw();

    // input box
    std::wstring InputText() const;
    void OnPaste(HWND edit);

    // drawing (render.cpp)
    void Paint(HDC dc);
    void PaintLeftPanel(HDC dc);
    void PaintChatColumn(HDC dc);
    void PaintBubbles(HDC dc, const Conversation& conv);
    void PaintRightPanel(HDC dc);
    void PaintExtra(HDC dc, const ExtraWindow& w, const RECT& client);
    void CreateFonts();
    HFONT Font(int px, bool bold = false);

    // mouse
    void OnMainClick(int x, int y);

    HINSTANCE instance_;
    EventLog* log_;
    HWND main_ = nullptr;
    HWND edit_ = nullptr;
    WNDPROC edit_base_proc_ = nullptr;
    bool right_button_down_ = false;
    std::wstring font_face_;
    std::map<std::pair<int, bool>, HFONT> fonts_;

    std::vector<Conversation> conversations_;
    std::wstring open_id_;
    std::map<std::wstring, int> shop_patterns_;
    std::map<std::wstring, std::wstring> settings_;
    std::vector<std::unique_ptr<ExtraWindow>> extras_;
    std::map<std::wstring, bool> extra_classes_;  // registered window classes

    // "after" commands waiting for their time, in (due tick, order given) order, so that
    // commands due at the same moment run in the order they were scheduled.
    std::map<std::pair<ULONGLONG, long>, std::wstring> scheduled_;
    long schedule_seq_ = 0;
    void ArmScheduleTimer();
    void RunDueCommands();
    bool quitting_ = false;

    // ---- notifications and dialogs (notify_features.cpp; their drawing at the end of
    // render.cpp): the message popup, notice windows, red unread badges, the "待回复" pending
    // list, the logged-out dialog and the service-attitude prompt.
    bool CmdPopup(const std::wstring& args, std::wstring* error);
    bool CmdNotice(const std::wstring& args, std::wstring* error);
    bool CmdBadge(const std::wstring& args, std::wstring* error);
    bool CmdPending(const std::wstring& args, std::wstring* error);
    bool CmdRelogin(const std::wstring& args, std::wstring* error);
    bool CmdPrompt(const std::wstring& args, std::wstring* error);
    // A further window made through CmdWindow, or null (with the reason in error).
    ExtraWindow* MakeExtra(const std::wstring& name, const std::wstring& cls, int x, int y, int w, int h,
                           const std::wstring& title, std::wstring* error);
    ExtraWindow* FindExtra(const std::wstring& name);
    void CloseExtra(const std::wstring& name);
    void RetireExtra(const std::wstring& name);
    // A click on the main window that a pending row or a badge takes (true), else false.
    bool OnFeatureClick(int x, int y);
    // Before a send: true when the service prompt stops it (the text stays in the input box).
    bool PromptStopsSend(const Conversation& conv, const std::wstring& text);
    void AfterSend(const Conversation& conv);
    void AfterOpen(const std::wstring& id);
    void ResetFeatures();
    void OnPopupClick(int x, int y);
    void OnReloginClick(int x, int y);
    void OnPromptClick(int x, int y);
    void ShowReloginDialog();
    void PaintFeatures(HDC dc);  // badges and the pending list on the main window
    void PaintPopup(HDC dc, HWND hwnd, const RECT& client);
    void PaintReloginDialog(HDC dc, HWND hwnd, const RECT& client);
    void PaintPrompt(HDC dc, HWND hwnd, const RECT& client);

    struct PendingRow {
        std::wstring conv;
        std::wstring text;
    };
    std::wstring popup_conv_;
    std::vector<std::wstring> popup_lines_;
    std::map<std::wstring, std::wstring> notice_convs_;  // notice window name -> conversation
    std::set<std::wstring> badges_;
    std::vector<PendingRow> pending_;
    std::wstring relogin_mode_;  // "hide", "sticky" or "reappear"
    int relogin_reappear_ms_ = 0;
    std::wstring prompt_mode_ = L"off";  // "off", "on" or "blue"
    bool prompt_passed_ = false;  // 继续发送 was clicked: the next send goes through
};

// Splits the first space-separated word off; the rest is returned with its leading spaces trimmed.
std::wstring TakeWord(std::wstring* rest);
// "\n" -> line break, "\\" -> backslash.
std::wstring UnescapeText(const std::wstring& text);
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

}  // namespace sim
}  // namespace lmj
