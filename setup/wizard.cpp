/*
 * Runs one window that either installs the assistant over four pages or removes it after a
 * confirmation. OpenWizard puts fresh state into the shared frame before the window is created, so
 * WM_CREATE already knows the mode when it builds the controls; the folder follows once the edit
 * box exists. SetupWndProc offers each message to the frame first, then sends clicks to the page
 * logic and drawing to the painters, which read that same state. Installing and removing happen
 * inside the click handler on the UI thread, so SetWizardStatus repaints directly and the busy
 * flag turns away closing and repeated clicks until the work returns.
 */
#include "setup/wizard.h"

#include <shellapi.h>
#include <shobjidl.h>

#include "core/text_util.h"
#include "core/version.h"
#include "setup/setup_log.h"
#include "setup/setup_names.h"
#include "setup/setup_paths.h"
#include "setup/uninstall.h"
#include "ui/modal_frame.h"
#include "ui/window_seams.h"

namespace lmj {

namespace {

// Used for the frame and again behind the owner-drawn buttons and boxes, so the area around their
// rounded shapes blends into the window.
constexpr COLORREF kBackground = RGB(245, 247, 250);
constexpr COLORREF kAccent = RGB(52, 132, 232);
constexpr COLORREF kHeaderBottom = RGB(34, 100, 196);
constexpr COLORREF kGreen = RGB(34, 180, 99);
constexpr COLORREF kRed = RGB(210, 76, 66);
constexpr COLORREF kGrey = RGB(150, 156, 166);
constexpr COLORREF kDisabled = RGB(200, 205, 212);
constexpr COLORREF kText = RGB(32, 38, 48);
constexpr COLORREF kSecondary = RGB(122, 132, 146);
constexpr COLORREF kSubtitle = RGB(214, 232, 252);
constexpr COLORREF kCardBorder = RGB(226, 232, 240);
constexpr COLORREF kTrack = RGB(230, 234, 240);
constexpr COLORREF kEmptyBox = RGB(190, 198, 210);
constexpr COLORREF kWhite = RGB(255, 255, 255);

const wchar_t kInstallTitle[] = L"鹿鸣集客服助手 · 安装程序";
const wchar_t kUninstallTitle[] = L"鹿鸣集客服助手 · 卸载";

// Declared ahead because Frame() needs its address for the spec, while its body calls Frame() in
// turn.
void PaintWizard(HDC dc, const RECT& layout);

// What the wizard shows and holds besides its controls; fresh at every opening.
struct WizardState {
    // Percent done. The bar's width is computed from it without clamping, so a value above 100
    // would draw past the track; reaching 100 also turns the bar and the status line green.
    int progress = 0;
    std::wstring status_text;
    // True while an install or removal is running. Close, cancel, back and the primary button test
    // it, because the work still needs the window.
    bool busy = false;
    bool uninstall_mode = false;
    // 0 welcome, 1 folder and options, 2 progress, 3 done. It stays 0 in uninstall mode, which the
    // painters therefore test before they look at the page.
    int page = 0;
    bool desktop_on = true;
    bool start_menu_on = true;
    bool autorun_on = false;
    // Set after a successful install, so that the last page starts the program from the folder it
    // went to and not from whatever the edit box holds.
    std::wstring installed_folder;
    // The handles are null until CreateControls fills them; SetWizardFolder relies on that to do
    // nothing while there is no edit box.
    HWND edit = nullptr, browse = nullptr, desktop = nullptr, start_menu = nullptr, autorun = nullptr;
    HWND back = nullptr, primary = nullptr, cancel = nullptr, folder_label = nullptr, options_label = nullptr;
};

// The frame is built on first use and lasts as long as the process. The lambda runs once, so the
// spec carries the install title whatever the mode, and OnCreate changes the title for an
// uninstall.
WindowFrame<WizardState>& Frame() {
    static WindowFrame<WizardState> frame([] {
        FrameSpec spec;
        spec.class_name = kSetupWindowClass;
        spec.window_proc = SetupWndProc;
        spec.title = kInstallTitle;
        // Without WS_THICKFRAME and WS_MAXIMIZEBOX the user cannot resize the window, which the
        // fixed coordinates of the controls and painters depend on.
        spec.style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
        spec.ex_style = 0;
        spec.client_width = kWizardClientWidth;
        spec.client_height = kWizardClientHeight;
        spec.icon = MAKEINTRESOURCEW(kSetupIconResource);
        spec.background = kBackground;
        spec.font_sizes.title = 20;
        spec.font_sizes.small = 11;
        spec.font_sizes.button_large = 14;
        spec.paint = PaintWizard;
        spec.ends_program = true;
        return spec;
    }());
    return frame;
}

// The wizard's six fonts: 1 title, 2 subtitle, 3 body and captions, 4 labels, 5 notes, 6 the
// primary button.
HFONT Font(int number) {
    const UiFonts& f = Frame().fonts();
    const HFONT fonts[] = {f.title, f.small, f.body, f.body_bold, f.note, f.button_large};
    // Numbers start at 1, so 4 picks fonts[3], the bold body font; a number outside 1 to 6 gives
    // null instead of reading past the array.
    return number >= 1 && number <= 6 ? fonts[number - 1] : nullptr;
}

// Coordinates follow the 560-wide client area with margins of 16: the browse button ends at 424 +
// 120 = 544 and the primary button at 438 + 106 = 544. The painters place their text on the same
// grid, so moving a control means checking what is drawn around it.
void CreateControls() {
    WizardState& s = Frame().state();
    auto make = [&](const wchar_t* cls, const wchar_t* caption, int x, int y, int w, int h, DWORD style, int id,
                    int font) { return Frame().AddControl(cls, caption, x, y, w, h, style, id, Font(font)); };
    s.folder_label = make(L"Static", L"安装位置", 16, 94, 200, 20, 0, kIdFolderLabel, 4);
    s.options_label = make(L"Static", L"安装选项", 16, 162, 200, 20, 0, kIdOptionsLabel, 4);
    s.edit = make(L"Edit", L"", 16, 118, 400, 32, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, kIdFolderEdit, 3);
    s.browse = make(L"Button", L"浏览…", 424, 118, 120, 32, BS_OWNERDRAW | WS_TABSTOP, kIdBrowse, 3);
    // The three boxes are owner-drawn buttons, for which Windows keeps no checked state. The flags
    // in WizardState decide what is on, and DrawWizardItem draws from them.
    s.desktop = make(L"Button", L"创建桌面快捷方式", 16, 186, 340, 26, BS_OWNERDRAW | WS_TABSTOP, kIdDesktopBox, 3);
    s.start_menu =
        make(L"Button", L"创建开始菜单快捷方式", 16, 218, 340, 26, BS_OWNERDRAW | WS_TABSTOP, kIdStartMenuBox, 3);
    s.autorun = make(L"Button", L"开机自动启动（登录后静默启动）", 16, 250, 380, 26, BS_OWNERDRAW | WS_TABSTOP,
                     kIdAutorunBox, 3);
    s.cancel = make(L"Button", L"取消", 16, 344, 90, 40, BS_OWNERDRAW | WS_TABSTOP, kIdCancel, 3);
    s.back = make(L"Button", L"上一步", 330, 344, 100, 40, BS_OWNERDRAW | WS_TABSTOP, kIdBack, 3);
    s.primary = make(L"Button", L"下一步", 438, 344, 106, 40, BS_OWNERDRAW | WS_TABSTOP, kIdPrimary, 6);
}

// The folder, the options and the back button belong to page 1 alone, so one show flag serves them
// all. The primary and cancel buttons stay visible on every page and are disabled on page 2;
// passing through here again after a failed install enables them once more.
void ShowPage(int page) {
    WizardState& s = Frame().state();
    s.page = page;
    const int show = page == 1 ? SW_SHOW : SW_HIDE;
    for (HWND c : {s.edit, s.browse, s.desktop, s.start_menu, s.autorun, s.folder_label, s.options_label, s.back}) {
        if (c != nullptr) ShowWindow(c, show);
    }
    const wchar_t* caption = page == 0 ? L"下一步" : page == 1 ? L"安装" : page == 2 ? L"安装中…" : L"完成";
    SetTextIfChanged(s.primary, caption);
    for (HWND c : {s.primary, s.back, s.cancel}) {
        EnableWindow(c, page != 2);
        InvalidateRect(c, nullptr, TRUE);
    }
    // Most of a page is painted text rather than controls, so the whole client area has to be
    // drawn again to replace the old page.
    InvalidateRect(Frame().window(), nullptr, TRUE);
}

// Takes finished pixels: callers scale first. DT_NOPREFIX keeps an ampersand in a folder name as a
// character instead of turning it into an underline, and extra adds flags for a single caller,
// such as the ellipsis for a long status.
void DrawLine(HDC dc, int left, int top, int right, int bottom, const std::wstring& text, COLORREF colour, int font,
              UINT extra = 0) {
    DrawTextIn(dc, RECT{left, top, right, bottom}, text, colour, Font(font),
               DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX | extra);
}

void PaintCard(HDC dc, int left, int top, int right, int bottom) {
    RoundRectFill(dc, RECT{left, top, right, bottom}, 10, kWhite, kCardBorder, 1);
}

// Top and bottom are layout units and are scaled here, but right is already in pixels because it
// comes from the client rectangle. Passing a scaled top would scale it twice.
void PaintStatus(HDC dc, int top, int bottom, int right) {
    const ModalFrame& f = Frame();
    const WizardState& s = Frame().state();
    DrawLine(dc, f.Scale(16), f.Scale(top), right - f.Scale(16), f.Scale(bottom), s.status_text,
             s.progress >= 100 ? kGreen : kSecondary, 5, DT_END_ELLIPSIS);
}

// The r argument is the client width in pixels. Page 1 has no branch because its controls fill the
// body, and uninstall mode comes first because its page number, 0, would otherwise bring up the
// welcome text.
void PaintBody(HDC dc, int r) {
    const ModalFrame& f = Frame();
    const WizardState& s = Frame().state();
    if (s.uninstall_mode) {
        PaintCard(dc, f.Scale(16), f.Scale(168), r - f.Scale(16), f.Scale(282));
        DrawLine(dc, f.Scale(30), f.Scale(180), r - f.Scale(32), f.Scale(204), L"将删除以下内容：", kText, 4);
        const wchar_t* items[] = {L"程序目录里的全部文件（含日志）", L"桌面与开始菜单的快捷方式",
                                  L"开机自启项和「应用和功能」里的卸载记录"};
        int y = 210;
        // Rows are 22 high and 24 apart, so the third runs from 258 to 280, just inside the card
        // that ends at 282. A fourth would run to 304, out of the card and over the status line at
        // 292.
        for (const wchar_t* item : items) {
            DrawLine(dc, f.Scale(30), f.Scale(y), r - f.Scale(32), f.Scale(y + 22), std::wstring(L"· ") + item,
                     kSecondary, 5);
            y += 24;
        }
        PaintStatus(dc, 292, 316, r);
        return;
    }
    if (s.page == 0) {
        const int icon_size = f.Scale(64);
        // LR_SHARED leaves the icon's lifetime to the system, so loading it at every paint needs
        // no DestroyIcon.
        HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kSetupIconResource),
                                                   IMAGE_ICON, icon_size, icon_size, LR_SHARED));
        if (icon != nullptr)
            DrawIconEx(dc, f.Scale(16), f.Scale(96), icon, icon_size, icon_size, 0, nullptr, DI_NORMAL);
        DrawLine(dc, f.Scale(96), f.Scale(100), r - f.Scale(16), f.Scale(132), L"欢迎使用鹿鸣集客服助手", kText, 4);
        DrawLine(dc, f.Scale(96), f.Scale(134), r - f.Scale(16), f.Scale(156), L"版本 " + CurrentVersion(), kSecondary,
                 5);
        PaintCard(dc, f.Scale(16), f.Scale(176), r - f.Scale(16), f.Scale(312));
        const wchar_t* items[] = {L"自动识别鹿鸣集工作台买家消息并智能回复", L"关键词直达 + DeepSeek + 耀林云 三级回复",
                                  L"护栏防误发、草稿箱、掉线自动重连", L"租户账号登录，知识库 / 坐席 / 对话云端管理"};
        int y = 190;
        // Four rows 29 apart start at 190; the last covers 277 to 303 and fits the card that ends
        // at 312.
        for (const wchar_t* item : items) {
            DrawLine(dc, f.Scale(32), f.Scale(y), r - f.Scale(32), f.Scale(y + 26), std::wstring(L"· ") + item, kText,
                     3);
            y += 29;
        }
    } else if (s.page == 2) {
        const RECT track = {f.Scale(16), f.Scale(140), r - f.Scale(16), f.Scale(154)};
        RoundRectFill(dc, track, 7, kTrack, kTrack, 1);
        if (s.progress > 0) {
            RECT bar = track;
            // Multiplying before dividing keeps the integer arithmetic useful: progress / 100
            // alone would be 0 until the very end. At 96 dpi the track runs from 16 to 544, so 45
            // percent gives 528 * 45 / 100 = 237 and the bar ends at 253.
            bar.right = track.left + (track.right - track.left) * s.progress / 100;
            const COLORREF colour = s.progress >= 100 ? kGreen : kAccent;
            RoundRectFill(dc, bar, 7, colour, colour, 1);
        }
        PaintStatus(dc, 164, 190, r);
    } else if (s.page == 3) {
        // The shape is 64 units on each side with a corner value of half that, which leaves no
        // straight edge; the tick below is placed around its centre at (48, 140).
        RoundRectFill(dc, RECT{f.Scale(16), f.Scale(108), f.Scale(80), f.Scale(172)}, 32, kGreen, kGreen, 1);
        HPEN pen = CreatePen(PS_SOLID, f.Scale(4), kWhite);
        HGDIOBJ old = SelectObject(dc, pen);
        const POINT tick[] = {{f.Scale(32), f.Scale(140)}, {f.Scale(44), f.Scale(152)}, {f.Scale(66), f.Scale(124)}};
        Polyline(dc, tick, 3);
        // The old pen goes back first because GDI does not delete a pen that is still selected,
        // and each paint would then leave one behind.
        SelectObject(dc, old);
        DeleteObject(pen);
        DrawLine(dc, f.Scale(96), f.Scale(116), r - f.Scale(16), f.Scale(148), L"鹿鸣集客服助手已成功安装", kText, 4);
        // The status text here is the "installed to" line, which OnNextClicked sets just before it
        // turns to this page.
        DrawLine(dc, f.Scale(96), f.Scale(152), r - f.Scale(16), f.Scale(176), s.status_text, kSecondary, 5);
    }
}

// Paints everything from the state, so a repaint at any moment shows the current page. The header
// ends at 78, above the first control at 94, and the footer starts at 392, below the buttons that
// end at 384.
void PaintWizard(HDC dc, const RECT& layout) {
    const ModalFrame& f = Frame();
    const WizardState& s = Frame().state();
    const int r = layout.right;
    FillGradient(dc, RECT{0, 0, r, f.Scale(78)}, kAccent, kHeaderBottom);
    DrawLine(dc, f.Scale(16), f.Scale(6), r - f.Scale(16), f.Scale(40),
             s.uninstall_mode ? L"鹿鸣集客服助手 · 卸载" : L"鹿鸣集客服助手 · 安装向导", kWhite, 1);
    const wchar_t* subtitle = s.uninstall_mode ? L"将删除程序文件、快捷方式与注册表项"
                              : s.page == 0    ? L"Vetra 原生版 · 单文件 · 无需 Solva"
                              : s.page == 1    ? L"选择安装位置与选项"
                              : s.page == 2    ? L"正在安装，请稍候…"
                                               : L"安装完成";
    DrawLine(dc, f.Scale(18), f.Scale(38), r - f.Scale(16), f.Scale(62), subtitle, kSubtitle, 2);
    PaintBody(dc, r);
    const wchar_t* footer = s.uninstall_mode ? L"买家的聊天记录、订单数据不会被触碰；只删除本程序自己的文件。"
                            : s.page == 1 ? L"配置文件若已存在将保留，升级不会覆盖你改过的设置。"
                                          : L"安装完成后首次启动会请求管理员权限以自动回复消息。";
    DrawLine(dc, f.Scale(16), f.Scale(392), r - f.Scale(16), f.Scale(414), footer, kSecondary, 5);
}

void DrawCheckBox(const DRAWITEMSTRUCT& item, bool on) {
    const ModalFrame& f = Frame();
    HDC dc = item.hDC;
    const RECT& rc = item.rcItem;
    // The whole item is filled before anything else, so a tick or caption from the last drawing
    // does not show through.
    FillSolid(dc, rc, kBackground);
    const int side = f.Scale(18);
    // Centres the box vertically in its item: at 96 dpi a height of 26 and a side of 18 leave (26
    // - 18) / 2 = 4 above it, so it spans 4 to 22. The tick's points are offsets inside that
    // 18-unit square.
    const RECT box = {rc.left + f.Scale(2), rc.top + (rc.bottom - rc.top - side) / 2, rc.left + f.Scale(2) + side,
                      rc.top + (rc.bottom - rc.top - side) / 2 + side};
    if (on) {
        RoundRectFill(dc, box, 4, kAccent, kAccent, 1);
        HPEN pen = CreatePen(PS_SOLID, f.Scale(2), kWhite);
        HGDIOBJ old = SelectObject(dc, pen);
        const POINT tick[] = {{box.left + f.Scale(4), box.top + f.Scale(9)},
                              {box.left + f.Scale(7), box.top + f.Scale(13)},
                              {box.left + f.Scale(14), box.top + f.Scale(5)}};
        Polyline(dc, tick, 3);
        SelectObject(dc, old);
        DeleteObject(pen);
    } else {
        RoundRectFill(dc, box, 4, kWhite, kEmptyBox, 1);
    }
    wchar_t caption[128] = {};
    GetWindowTextW(item.hwndItem, caption, 128);
    DrawTextIn(dc, RECT{box.right + f.Scale(8), rc.top, rc.right, rc.bottom}, caption, kText, Font(3),
               DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
}

// The boxes are drawn and left early; the remaining ids are push buttons. Their colour is settled
// by overriding: green, then by id, then red for the primary button of an uninstall, and last the
// disabled or pressed look.
void DrawWizardItem(const DRAWITEMSTRUCT& item) {
    const WizardState& s = Frame().state();
    switch (item.CtlID) {
        case kIdDesktopBox:
            DrawCheckBox(item, s.desktop_on);
            return;
        case kIdStartMenuBox:
            DrawCheckBox(item, s.start_menu_on);
            return;
        case kIdAutorunBox:
            DrawCheckBox(item, s.autorun_on);
            return;
        default:
            break;
    }
    COLORREF colour = kGreen;
    if (item.CtlID == kIdBrowse) colour = kAccent;
    if (item.CtlID == kIdBack || item.CtlID == kIdCancel) colour = kGrey;
    if (item.CtlID == kIdPrimary && s.uninstall_mode) colour = kRed;
    const bool pressed = (item.itemState & ODS_SELECTED) != 0;
    // Disabled is tested before pressed, so a button that is both looks disabled, and the face
    // below is not drawn as pressed either.
    if (item.itemState & ODS_DISABLED) {
        colour = kDisabled;
    } else if (pressed) {
        // Each channel keeps 86 percent, cut to a whole number: green (34, 180, 99) becomes (29,
        // 154, 85) while held down.
        colour = RGB(static_cast<int>(GetRValue(colour) * 0.86), static_cast<int>(GetGValue(colour) * 0.86),
                     static_cast<int>(GetBValue(colour) * 0.86));
    }
    // The caption is read from the control at each drawing, so whatever ShowPage or OnCreate put
    // on the button appears without a second copy in the state. Up to 127 characters fit beside
    // the terminator.
    wchar_t caption[128] = {};
    GetWindowTextW(item.hwndItem, caption, 128);
    const int font = item.CtlID == kIdBrowse || item.CtlID == kIdCancel ? 3 : 6;
    PaintRoundedButtonFace(item.hDC, item.rcItem, kBackground, colour, pressed && !(item.itemState & ODS_DISABLED),
                           caption, Font(font));
}

// The chosen folder gets its own "LmjCsDesk" inside, unless it already is one of ours.
std::wstring InstallFolderFromPick(const std::wstring& picked) {
    const std::wstring bare = StripTrailingSeparators(picked, 3);
    // Only the last component is looked at, and case matters: D:\Apps\LmjCsOld is taken as it is,
    // while D:\LmjCsDesk\data and D:\lmjcsdesk each get the subfolder. A path that still ends in a
    // separator has an empty last component and gets it too.
    const size_t cut = bare.find_last_of(L"\\/");
    const std::wstring last = cut == std::wstring::npos ? bare : bare.substr(cut + 1);
    if (last.find(L"LmjCs") != std::wstring::npos) return bare;
    return PathJoin(bare, kDefaultFolderName);
}

// COM must already be initialised on this thread. If the dialog cannot be made, or the user
// cancels and Show returns a failure code, the edit box keeps its text.
void BrowseForFolder(HWND owner) {
    IFileOpenDialog* dialog = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void**>(&dialog)))) {
        return;
    }
    FILEOPENDIALOGOPTIONS options = 0;
    if (SUCCEEDED(dialog->GetOptions(&options))) {
        // SetOptions replaces the whole set, so the new flags are added to the ones just read.
        // FOS_FORCEFILESYSTEM keeps the choice to items with a real path, which the
        // SIGDN_FILESYSPATH request below needs.
        dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    }
    dialog->SetTitle(L"选择安装位置");
    if (SUCCEEDED(dialog->Show(owner))) {
        IShellItem* item = nullptr;
        if (SUCCEEDED(dialog->GetResult(&item))) {
            PWSTR path = nullptr;
            if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path != nullptr) {
                // In uninstall mode the user points at an existing install: take it as it is.
                SetWizardFolder(Frame().state().uninstall_mode ? std::wstring(path) : InstallFolderFromPick(path));
                // The shell allocates the path with the COM task allocator and the caller has to
                // free it.
                CoTaskMemFree(path);
            }
            item->Release();
        }
    }
    dialog->Release();
}

// The folder is read once, before the question, so the removal and the self-removal work on the
// same path. After a Yes the window closes at the end whatever the outcome; after anything else
// nothing has changed.
void ConfirmAndUninstall(HWND window) {
    WizardState& s = Frame().state();
    const std::wstring folder = GetFolderEditText();
    if (Frame().Ask(L"确定要卸载鹿鸣集客服助手吗？\n\n程序文件、桌面/开始菜单快捷方式、开机自启和注册表项都会被清除。\n"
                    L"配置与历史数据一并删除。",
                    L"确认卸载", MB_ICONWARNING | MB_YESNO) != IDYES) {
        return;
    }
    s.busy = true;
    // The button is disabled by hand because ShowPage is not used in uninstall mode. It is not
    // enabled again, since the window is destroyed below.
    EnableWindow(s.primary, FALSE);
    std::wstring error;
    const bool removed = UninstallFrom(folder, &error);
    // A removal the command processor cannot do (a path it would misread) is arranged now, so
    // its note reaches the box below; otherwise the command starts after the last box, while
    // nothing of ours waits for the user any more.
    const bool by_command = removed && !HasCommandUnsafeChar(PathJoin(folder, kUninstallerName));
    if (removed && !by_command) FinishSelfRemoval(folder, &error);
    s.busy = false;
    if (!error.empty()) {
        Frame().Ask(L"卸载完成，但有问题：\n" + error, L"卸载", MB_ICONINFORMATION);
    } else {
        Frame().Ask(L"卸载完成。\n\n感谢使用，随时可以再装回来。", L"卸载", MB_ICONINFORMATION);
    }
    if (by_command) {
        std::wstring note;
        // The outcome box has been closed by now, so trouble in this late step gets a box of its
        // own.
        if (!FinishSelfRemoval(folder, &note) || !note.empty()) {
            Frame().Ask(L"卸载完成，但有问题：\n" + note, L"卸载", MB_ICONINFORMATION);
        }
    }
    DestroyWindow(window);
}

// Mode and page decide what the primary button does: go on from the welcome, check and install on
// page 1, start the assistant and close on page 3. Page 2 has no branch, as the button is disabled
// there while the work runs.
void OnNextClicked(HWND window) {
    WizardState& s = Frame().state();
    if (s.busy) return;
    if (s.uninstall_mode) {
        ConfirmAndUninstall(window);
        return;
    }
    if (s.page == 0) {
        ShowPage(1);
    } else if (s.page == 1) {
        const std::wstring text = GetFolderEditText();
        if (text.empty()) {
            Frame().Ask(L"请先选择安装位置。", L"提示", MB_ICONINFORMATION);
            return;
        }
        // Three characters or fewer can be no more than a bare drive: "D:" and "D:\" stop here,
        // while "D:\A" with four goes on to the folder rules.
        if (text.size() <= 3) {
            Frame().Ask(L"不要直接装到磁盘根目录，请选一个子文件夹。", L"提示", MB_ICONWARNING);
            return;
        }
        // Read once, so the folder that is checked is exactly the one InstallTo receives, already
        // without trailing separators.
        const InstallOptions options = ReadWizardOptions();
        if (!IsAcceptableInstallDir(options.folder, SystemFolderRuleEnv())) {
            Frame().Ask(RefusedInstallFolderText(options.folder), L"提示", MB_ICONWARNING);
            return;
        }
        // The page turns before the work starts, which shows the progress bar and disables the
        // buttons. InstallTo then holds this thread, so nothing is redrawn until it returns except
        // by direct repaints such as those of SetWizardStatus.
        ShowPage(2);
        s.busy = true;
        std::wstring error;
        const bool ok = InstallTo(options, &error);
        s.busy = false;
        if (ok) {
            s.installed_folder = options.folder;
            // Comes before ShowPage(3) because the last page prints this text; the bar is also
            // seen full for a moment.
            SetWizardStatus(L"已安装到 " + options.folder, 100);
            SetupLog(L"[OK] 安装完成 -> " + options.folder);
            ShowPage(3);
        } else {
            // Page 1 returns before the box opens, so its folder and options are ready for another
            // try as soon as the message is closed.
            ShowPage(1);
            Frame().Ask(L"安装失败：\n" + error, L"安装失败", MB_ICONERROR);
        }
    } else if (s.page == 3) {
        const std::wstring folder = s.installed_folder.empty() ? GetFolderEditText() : s.installed_folder;
        // The folder is also passed as the working directory, so the assistant does not inherit
        // the one setup was started in.
        ShellExecuteW(window, L"open", PathJoin(folder, kAssistantExeName).c_str(), nullptr, folder.c_str(),
                      SW_SHOWNORMAL);
        DestroyWindow(window);
    }
}

// Runs while the window is still being created. Uninstall mode avoids ShowPage, whose captions
// would replace the button text set here; it hides the install options itself and leaves the
// folder label, edit box and browse button for pointing at an install.
void OnCreate(HWND window) {
    WizardState& s = Frame().state();
    CreateControls();
    if (s.uninstall_mode) {
        SetTextIfChanged(window, kUninstallTitle);
        SetTextIfChanged(s.primary, L"开始卸载");
        for (HWND c : {s.back, s.desktop, s.start_menu, s.autorun, s.options_label}) ShowWindow(c, SW_HIDE);
        SetWizardStatus(L"准备卸载…", 0);
    } else {
        SetWizardStatus(L"准备就绪", 0);
        ShowPage(0);
    }
}

// A changed flag becomes visible only when the control is drawn again, so the two steps belong
// together.
void FlipBox(bool* flag, HWND control) {
    *flag = !*flag;
    InvalidateRect(control, nullptr, TRUE);
}

}  // namespace

// If Begin refuses the state, no window is attempted; the failure is copied after both steps and
// so covers either. The folder is filled in before Show, so the window does not appear with an
// empty edit box.
HWND OpenWizard(bool uninstall_mode, const std::wstring& folder, FrameFailure* failure) {
    WizardState fresh;
    fresh.uninstall_mode = uninstall_mode;
    HWND window = Frame().Begin(std::move(fresh)) ? Frame().Create(nullptr) : nullptr;
    if (failure != nullptr) *failure = Frame().failure();
    if (window == nullptr) return nullptr;
    SetWizardFolder(folder);
    Frame().Show(nullptr);
    return window;
}

void RunWizardLoop() { Frame().RunLoop(); }

void SetWizardStatus(const std::wstring& text, int percent) {
    WizardState& s = Frame().state();
    s.status_text = text;
    if (percent >= 0) s.progress = percent;
    if (HWND window = Frame().window()) {
        // The buttons are repainted too: the window paints over its children's area, and their
        // own paint messages would wait for a message loop that does not run during an install.
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        // Looking at the queue (nothing is taken from it, so no input is acted on) tells the
        // system the window is alive: the new frame reaches the screen and a long wait for an
        // assistant to exit does not turn the window into a "not responding" ghost.
        MSG pending;
        PeekMessageW(&pending, nullptr, 0, 0, PM_NOREMOVE);
    }
}

void SetWizardFolder(const std::wstring& folder) {
    if (Frame().state().edit != nullptr) SetTextIfChanged(Frame().state().edit, folder);
}

std::wstring GetFolderEditText() { return WindowText(Frame().state().edit); }

InstallOptions ReadWizardOptions() {
    const WizardState& s = Frame().state();
    InstallOptions o;
    // Judged as typed: a folder without a drive is refused by the folder rules rather than
    // resolved against whatever the current folder happens to be.
    o.folder = StripTrailingSeparators(GetFolderEditText());
    o.desktop_shortcut = s.desktop_on;
    o.start_menu_shortcut = s.start_menu_on;
    o.autorun = s.autorun_on;
    o.create_shortcuts = true;
    return o;
}

LRESULT CALLBACK SetupWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    // A message the frame has handled ends here, so a case added below takes effect only if Handle
    // returns false for it.
    if (Frame().Handle(window, message, wparam, lparam, &result)) return result;
    WizardState& s = Frame().state();
    switch (message) {
        case WM_CREATE:
            OnCreate(window);
            return 0;
        case WM_DRAWITEM:
            DrawWizardItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
            return TRUE;
        case WM_CLOSE:
            // The message is answered even when busy: passing it to DefWindowProcW would destroy
            // the window in the middle of the work.
            if (!s.busy) DestroyWindow(window);
            return 0;
        case WM_COMMAND:
            // Owner-drawn buttons report the second click of a double-click as BN_DBLCLK: a
            // double-click is one click, not a box flipped twice or an install asked twice.
            if (HIWORD(wparam) != BN_CLICKED) return 0;
            switch (LOWORD(wparam)) {
                case kIdBrowse:
                    BrowseForFolder(window);
                    break;
                case kIdDesktopBox:
                    FlipBox(&s.desktop_on, s.desktop);
                    break;
                case kIdStartMenuBox:
                    FlipBox(&s.start_menu_on, s.start_menu);
                    break;
                case kIdAutorunBox:
                    FlipBox(&s.autorun_on, s.autorun);
                    break;
                case kIdBack:
                    // The page is tested as well as the flag, so a back command arriving outside
                    // page 1 cannot bring the welcome page into an uninstall or a finished
                    // install.
                    if (!s.busy && s.page == 1) ShowPage(0);
                    break;
                case kIdPrimary:
                    OnNextClicked(window);
                    break;
                case kIdCancel:
                    if (!s.busy) DestroyWindow(window);
                    break;
                default:
                    break;
            }
            return 0;
        case WM_CTLCOLOREDIT:
            return ControlColours(wparam, kText, kWhite, Frame().white_brush());
        case WM_CTLCOLORSTATIC: {
            HDC dc = reinterpret_cast<HDC>(wparam);
            // The transparent mode and the hollow brush work together: the first keeps a block of
            // colour from behind the letters, the second leaves the rest of the label unfilled, so
            // the window's own painting shows through. Nothing erases old letters, so a label
            // whose text changed would need the window repainted beneath it.
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, kText);
            return reinterpret_cast<LRESULT>(GetStockObject(HOLLOW_BRUSH));
        }
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace lmj
