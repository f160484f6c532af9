#!/usr/bin/env python3
"""The layering check finds every acting call where it does not belong, and nothing else:
snippets it must flag and must not flag, and a small source tree with planted calls."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

# (what, snippet, the names it must report)
FLAG = [
    ("a click", "LeftClickAt(1, 2);", ["LeftClickAt"]),
    ("a qualified paste", "lmj::PasteText(t);", ["PasteText"]),
    ("the system's foreground switch", "::SetForegroundWindow(h);", ["SetForegroundWindow"]),
    ("a blank before the bracket", "ForceForeground (hwnd);", ["ForceForeground"]),
    ("the seam's click", "seam_.click_at(x, y);", ["click_at"]),
    ("the seam's click through a pointer", "desktop->click_at(x, y);", ["click_at"]),
    ("the seam's dialog forward", "desktop_.bring_to_front(dialog);", ["bring_to_front"]),
    ("the seam's input sequence", "seam.with_input([&] { });", ["with_input"]),
    ("a function pointer", "auto move = &SetCursorPos;", ["SetCursorPos"]),
    ("a key", "keybd_event(VK_RETURN, 0, 0, 0);", ["keybd_event"]),
    ("the mouse", "mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);", ["mouse_event"]),
    ("input events", "SendInput(1, &in, sizeof(in));", ["SendInput"]),
    ("the clipboard", "OpenClipboard(nullptr);\nEmptyClipboard();\nSetClipboardData(CF_UNICODETEXT, h);",
     ["OpenClipboard", "EmptyClipboard", "SetClipboardData"]),
    ("the clipboard helpers", "SetClipboardText(t); WriteClipboard(c); ClipboardKeeper keep;",
     ["SetClipboardText", "WriteClipboard", "ClipboardKeeper"]),
    ("a name looked up at run time", 'GetProcAddress(user32, "SendInput");', ["SendInput"]),
    ("after a block comment", "x = 1; /* set */ PressSendKey(key);", ["PressSendKey"]),
    ("a call over two lines", "PressKeyChord(\n    {VK_CONTROL, 'A'});", ["PressKeyChord"]),
    ("a declaration in a header", "bool NudgeCursor();", ["NudgeCursor"]),
    ("the helpers' key backdoor", "input_detail::Key(VK_RETURN, false);", ["input_detail"]),
    ("after a string with slashes", 'Log(L"http://x//y"); ReleaseAllInputs();', ["ReleaseAllInputs"]),
    ("after a quote in a character", "char q = '\"'; PasteAndSend(t, k, 250);", ["PasteAndSend"]),
    ("the other foreground calls", "BringWindowToTop(h); SwitchToThisWindow(h, TRUE); AttachThreadInput(a, b, 1);",
     ["BringWindowToTop", "SwitchToThisWindow", "AttachThreadInput"]),
    ("the pointer placed in physical pixels", "SetPhysicalCursorPos(x, y);", ["SetPhysicalCursorPos"]),
    ("the focus", "::SetFocus(box);", ["SetFocus"]),
    ("the clipboard through OLE", "OleSetClipboard(data); OleFlushClipboard();", ["OleSetClipboard", "OleFlushClipboard"]),
    ("the other input calls", "BlockInput(TRUE); ClipCursor(&r); InjectTouchInput(1, &t); "
     "InjectSyntheticPointerInput(d, &p, 1);", ["BlockInput", "ClipCursor", "InjectTouchInput",
                                               "InjectSyntheticPointerInput"]),
    ("a window's text by its call", "SetWindowTextW(box, reply.c_str());", ["SetWindowTextW"]),
    ("a dialog's items by their calls", "SetDlgItemTextW(d, 1, t); SetDlgItemInt(d, 2, 3, FALSE); "
     "CheckDlgButton(d, 4, BST_CHECKED); CheckRadioButton(d, 5, 7, 6);",
     ["SetDlgItemTextW", "SetDlgItemInt", "CheckDlgButton", "CheckRadioButton"]),
    ("a pointer to the A variant", "auto set = &::SetWindowTextA;", ["SetWindowTextA"]),
    ("the W variant looked up at run time", 'GetProcAddress(user32, "SetDlgItemTextW");', ["SetDlgItemTextW"]),
    ("a pointer looked up at run time", 'reinterpret_cast<Fn>(GetProcAddress(user32, "SetPhysicalCursorPos"));',
     ["SetPhysicalCursorPos"]),
    ("the type of a call", "using Focus = decltype(&SetFocus);", ["SetFocus"]),
    ("a character posted", "PostMessageW(box, WM_CHAR, L'a', 0);", ["WM_CHAR"]),
    ("a key sent", "SendMessage(box, WM_KEYDOWN, VK_RETURN, 0);", ["WM_KEYDOWN"]),
    ("a paste sent", "::SendMessageW(box, WM_PASTE, 0, 0);", ["WM_PASTE"]),
    ("a text sent with a time limit",
     "SendMessageTimeoutW(box, WM_SETTEXT, 0, (LPARAM)t, SMTO_ABORTIFHUNG, 100, nullptr);", ["WM_SETTEXT"]),
    ("a button clicked by message", "PostMessageA(button, BM_CLICK, 0, 0);", ["BM_CLICK"]),
    ("a command sent to another window", "SendNotifyMessageW(w, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);",
     ["WM_COMMAND"]),
    ("a click by message", "PostMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));", ["WM_LBUTTONDOWN"]),
    ("a message to a thread", "PostThreadMessageW(thread, WM_SYSKEYDOWN, VK_MENU, 0);", ["WM_SYSKEYDOWN"]),
    ("a dialog item's message", "SendDlgItemMessageW(dialog, IDOK, BM_SETCHECK, BST_CHECKED, 0);", ["BM_SETCHECK"]),
    ("a message spelt as its number", "SendMessageW(box, 0x0302, 0, 0);", ["0x0302 (WM_PASTE)"]),
    ("a decimal number through a cast", "PostMessageW(box, (UINT)258, 'a', 0);", ["258 (WM_CHAR)"]),
    ("a number over two lines", "SendMessageW(\n    box,\n    0x00F5u, 0, 0);", ["0x00F5 (BM_CLICK)"]),
    ("a message kept for later", "const UINT kType = WM_CHAR;", ["WM_CHAR"]),
    ("messages in a table", "static const UINT kKeys[] = {WM_KEYDOWN, WM_KEYUP};", ["WM_KEYDOWN", "WM_KEYUP"]),
    ("a message sent after a comparison", "if (a == b) PostMessageW(w, WM_UNDO, 0, 0);", ["WM_UNDO"]),
]

PASS = [
    ("a line comment", "// LeftClickAt(1, 2) is made in engine_send.cpp"),
    ("a block comment over lines", "/* PasteText(\n   t) */ int x = 0;"),
    ("a longer name", "bool LeftClickAtLeast(int n);"),
    ("a name inside another", "int my_click_at_count = 0;"),
    ("reading the foreground", "HWND h = GetForegroundWindow(); IsForegroundSameApp(h);"),
    ("reading the clipboard", "GetClipboardText(&t);"),
    ("a step of the engine's own", "PressTheSendKey(run); ClickIntoInputBox(run);"),
    ("the own windows' helper", "ForegroundOwnWindow(window); BringWindowToFront(window);"),
    ("the kit's text and check", "SetTextIfChanged(label, text); SetChecked(box, true);"),
    ("the permission to take the foreground", "AllowSetForegroundWindow(pid);"),
    ("reading the focus and the window text", "GetFocus(); GetActiveWindow(); GetWindowTextW(w, b, 64); "
     "SendMessageW(w, WM_GETTEXT, 64, (LPARAM)b);"),
    ("messages received by a window procedure", "switch (m) {\ncase WM_CHAR:\ncase WM_LBUTTONDOWN: return 0;\n}"),
    ("a message compared with the one that came", "if (msg.message == WM_KEYDOWN || WM_KEYUP != msg.message) {}"),
    ("a range of messages", "if (m >= WM_MOUSEMOVE && m <= WM_MOUSEHWHEEL) {}"),
    ("messages read from the queue", "PeekMessageW(&m, nullptr, WM_KEYDOWN, WM_KEYUP, PM_REMOVE);"),
    ("a message let in", "ChangeWindowMessageFilterEx(w, WM_COMMAND, MSGFLT_ALLOW, nullptr);"),
    ("a request to another instance to exit", "PostMessageW(window, kExitRequestMessage, kExitRequestMagic, 0);"),
    ("a window closed by message", "PostMessageW(window, WM_CLOSE, 0, 0);"),
    ("the own list's messages", "SendMessageW(list, LB_ADDSTRING, 0, t); SendMessageW(list, WM_SETREDRAW, FALSE, 0);"),
    ("a number that is no input message", "SendMessageW(w, 0x0030, (WPARAM)font, TRUE);"),
    ("an input message's number as a parameter", "SendMessageW(w, message, 0x0102, 0);"),
    ("a message's name in a text", 'Log(L"WM_CHAR 到了");'),
]


class ActingNames(unittest.TestCase):
    def test_every_acting_name_is_found(self):
        for what, snippet, names in FLAG:
            with self.subTest(what):
                self.assertEqual([name for _, name in check_layers.acting_names(snippet)], names)

    def test_nothing_else_is(self):
        for what, snippet in PASS:
            with self.subTest(what):
                self.assertEqual(check_layers.acting_names(snippet), [])

    def test_the_line_is_the_line_of_the_call(self):
        text = "/* one\n two */\n// three\nint x;\nLeftClickAt(1, 2);\n"
        self.assertEqual(check_layers.acting_names(text), [(5, "LeftClickAt")])


class PlantedCalls(unittest.TestCase):
    """A small product tree: the check fails on a call planted outside the one home and passes
    on the same call in it or in the helpers beneath."""

    def tree(self, files):
        root = tempfile.mkdtemp(prefix="layers_")
        self.addCleanup(shutil.rmtree, root)
        for folder in ("src/core", "src/win", "src/workbench", "src/engine", "src/selftest", "src/shell",
                       "src/update", "src/services", "src/ui", "setup"):
            os.makedirs(os.path.join(root, folder), exist_ok=True)
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        return root

    def faults(self, files):
        faults, _ = check_layers.check(self.tree(files))
        return faults

    def test_a_planted_call_fails_the_check(self):
        for path in ("src/engine/engine_loop.cpp", "src/engine/engine.h", "src/selftest/probe_selftest.cpp",
                     "src/shell/tray.cpp", "src/shell/main_window.h", "src/update/update_jobs.cpp",
                     "src/workbench/privilege.cpp", "src/workbench/relogin_guard.h", "src/ui/window_seams.cpp",
                     "src/core/log.cpp", "src/win/delay_load.h", "src/services/llm_client.cpp",
                     "setup/wizard.cpp", "setup/stop_assistants.h", "src/workbench/sub/deeper.hpp"):
            with self.subTest(path):
                faults = self.faults({path: "void f() {\n  ForceForeground(w);\n}\n"})
                self.assertEqual(len(faults), 1, faults)
                self.assertIn("%s:2 names ForceForeground" % path, faults[0])

    def test_the_home_and_the_helpers_may_act(self):
        self.assertEqual(self.faults({
            "src/engine/engine_send.cpp": "void f() { LeftClickAt(1, 2); seam.click_at(1, 2); }\n",
            "src/workbench/input_helpers.cpp": "void g() { keybd_event(0, 0, 0, 0); OpenClipboard(nullptr); }\n",
            "src/workbench/desktop_seam.cpp": "void h() { mouse_event(0, 0, 0, 0, 0); }\n",
            "src/ui/window_seams.cpp": "void k(HWND w) { SetForegroundWindow(w); }\n",
        }), [])

    def test_each_kind_of_act_has_its_places(self):
        for path, text, names in PLACED:
            with self.subTest(path=path, text=text):
                faults = self.faults({path: text + "\n"})
                self.assertEqual([f.split(" names ")[1].split(": ")[0] for f in faults], names, faults)


# (file, snippet, the names the check reports there): the tools wrap the system's calls, only
# the sending place calls the tools, the UI kit acts on the program's own windows only by
# focus, text and messages, and the relogin guard acts through the seam the engine fills.
PLACED = [
    ("src/workbench/window_helpers.cpp", "void f() { SetFocus(h); AttachThreadInput(a, b, TRUE); }", []),
    ("src/workbench/input_helpers.h", "bool NudgeCursor();", []),
    ("src/engine/engine_send.cpp", "void f() { NudgeCursor(); ForceForeground(w); }", []),
    ("src/engine/engine_send.cpp", "void f() { SendInput(1, &in, sizeof(in)); }", ["SendInput"]),
    ("src/engine/engine_send.cpp", "void f() { PostMessageW(box, WM_PASTE, 0, 0); }", ["WM_PASTE"]),
    ("src/engine/engine_pending.cpp", "void f() { NudgeCursor(); }", ["NudgeCursor"]),
    ("src/workbench/privilege.cpp", "void f() { NudgeCursor(); }", ["NudgeCursor"]),
    ("src/workbench/relogin_guard.cpp", "void f() { seam_.click_at(x, y); }", []),
    ("src/workbench/relogin_guard.cpp", "void f() { ClickAt(x, y); }", ["ClickAt"]),
    ("src/workbench/notify_sources.h", "inline void Poke(HWND w) { PostMessageW(w, WM_LBUTTONDOWN, 0, 0); }",
     ["WM_LBUTTONDOWN"]),
    ("src/ui/window_seams.cpp", "void f() { SetFocus(own); SendMessageW(own_box, BM_SETCHECK, BST_CHECKED, 0); "
     "SetWindowTextW(own, L\"x\"); }", []),
    ("src/ui/ui_kit.cpp", "void f() { keybd_event(VK_RETURN, 0, 0, 0); }", ["keybd_event"]),
    ("src/ui/ui_kit.cpp", "void f() { SetClipboardData(CF_UNICODETEXT, h); }", ["SetClipboardData"]),
    ("src/ui/modal_frame.cpp", "void f() { ForceForeground(w); }", ["ForceForeground"]),
    ("src/shell/main_window.cpp", "void f() { SetFocus(edit); }", ["SetFocus"]),
    ("src/shell/main_window.cpp", "void f() { PostMessageW(box, WM_CHAR, 'a', 0); }", ["WM_CHAR"]),
    ("src/shell/update_window.cpp", "void f() { SetWindowTextW(status, t.c_str()); }", ["SetWindowTextW"]),
    ("setup/stop_assistants.cpp", "void f() { PostMessageW(window, kExitRequestMessage, kExitRequestMagic, 0); }",
     []),
    ("setup/wizard.cpp", "void f() { SendMessageW(edit, WM_PASTE, 0, 0); }", ["WM_PASTE"]),
    ("src/core/text_util.cpp", 'void* f() { return GetProcAddress(user32, "SendInput"); }', ["SendInput"]),
    ("src/win/delay_load.cpp", "auto set = &::SetCursorPos;", ["SetCursorPos"]),
    ("src/services/llm_client.cpp", "void f() { OleSetClipboard(data); }", ["OleSetClipboard"]),
]


if __name__ == "__main__":
    unittest.main()
