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
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        return root

    def faults(self, files):
        faults, _ = check_layers.check(self.tree(files))
        return faults

    def test_a_planted_call_fails_the_check(self):
        for path in ("src/engine/engine_loop.cpp", "src/engine/engine.h", "src/selftest/probe_selftest.cpp",
                     "src/shell/tray.cpp", "src/shell/main_window.h", "src/update/update_jobs.cpp"):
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


if __name__ == "__main__":
    unittest.main()
