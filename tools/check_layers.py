#!/usr/bin/env python3
"""The product's include graph keeps its layers, and synthetic input has one home.

Every `#include "<folder>/..."` in the product's sources is an edge between two folders. Each
folder may include only the folders listed for it below (and itself); a product folder that is
not listed fails the check until it is given a place, and so does any cycle between folders.

Clicks, keys, pointer moves, the foreground, the focus, the clipboard and the window messages
that carry input are acted on by the workbench tools that wrap the system calls, and the tools
only by the one file of the engine that checks, right before each action and under the input
lock, that the workbench still shows what the action is meant for: a new acting path, in any
folder of the product, cannot skip those checks. The UI kit acts on the program's own windows.

    check_layers.py [<source root>]     exit 0 when the graph holds, 1 with the faults listed
"""

import os
import re
import sys

# Folder -> the folders it may include. Ground: win (the thin Win32 wrappers, which include
# nothing of ours) and core on it. Above:
# the screen side, the cloud side and the UI kit. On top: the update, the engine, the self-tests
# and the assistant's shell. The setup program stays beside the assistant, not on top of it: it
# may include neither the shell nor the engine.
GROUND = {"core", "win"}
MIDDLE = GROUND | {"workbench", "services", "ui"}
ALLOWED = {
    "core": GROUND,
    "win": {"win"},
    "workbench": GROUND,
    "services": GROUND,
    "ui": GROUND,
    "update": MIDDLE,
    "engine": MIDDLE - {"ui"},
    "selftest": MIDDLE | {"engine", "update"},
    "shell": MIDDLE | {"engine", "update", "selftest"},
    "setup": MIDDLE | {"update"},
}

# Includes that break the layers today and are being moved. Each is reported while it lasts;
# delete the line once the include is gone.
KNOWN = {
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/', re.M)

# ---- acting on the desktop -------------------------------------------------------------------
#
# Every act on the desktop or on another program's window is made by the engine's one sending
# place (engine_send.cpp), under the input lock, right after a look at what it is meant for. The
# system's calls are wrapped by the workbench's tools, which nothing else calls; the UI kit
# brings forward, focuses and fills the program's own windows. A name counts wherever it stands
# in a source or a header of any folder of the product: in a call, a pointer, a declaration, an
# alias or a string (a name looked up at run time), `::`-qualified or with its A/W suffix.

# The system's calls that act as the person at the desktop would: synthetic keys and clicks,
# the pointer, the foreground of another program's window, and the clipboard.
DESKTOP_CALLS = (
    "SendInput", "keybd_event", "mouse_event", "SetCursorPos", "SetPhysicalCursorPos", "ClipCursor", "BlockInput",
    "InjectTouchInput", "InjectSyntheticPointerInput", "SwitchToThisWindow", "AttachThreadInput",
    "OpenClipboard", "EmptyClipboard", "SetClipboardData", "OleSetClipboard", "OleFlushClipboard",
)
# The system's calls that act on one window: made the foreground, active or focused window, or
# given a text (WM_SETTEXT, a check, under another name). Fine for the program's own windows.
WINDOW_CALLS = (
    "SetForegroundWindow", "BringWindowToTop", "SetActiveWindow", "SetFocus", "SetWindowText", "SetDlgItemText",
    "SetDlgItemInt", "CheckDlgButton", "CheckRadioButton",
)
# Window messages that carry input: sent to another program's window they type, click, paste,
# choose or switch as its user would. With their numbers, for a message spelt as one.
INPUT_MESSAGES = {
    # the focus and activation
    "WM_ACTIVATE": 0x0006, "WM_SETFOCUS": 0x0007, "WM_KILLFOCUS": 0x0008, "WM_NEXTDLGCTL": 0x0028,
    # text and editing
    "WM_SETTEXT": 0x000C, "EM_SETSEL": 0x00B1, "EM_REPLACESEL": 0x00C2, "EM_UNDO": 0x00C7,
    "WM_CUT": 0x0300, "WM_COPY": 0x0301, "WM_PASTE": 0x0302, "WM_CLEAR": 0x0303, "WM_UNDO": 0x0304,
    # keys and characters
    "WM_KEYDOWN": 0x0100, "WM_KEYUP": 0x0101, "WM_CHAR": 0x0102, "WM_DEADCHAR": 0x0103,
    "WM_SYSKEYDOWN": 0x0104, "WM_SYSKEYUP": 0x0105, "WM_SYSCHAR": 0x0106, "WM_SYSDEADCHAR": 0x0107,
    "WM_UNICHAR": 0x0109, "WM_IME_COMPOSITION": 0x010F, "WM_IME_CHAR": 0x0286, "WM_IME_KEYDOWN": 0x0290,
    "WM_IME_KEYUP": 0x0291,
    # commands as a button, a menu or a key gives them
    "WM_COMMAND": 0x0111, "WM_SYSCOMMAND": 0x0112, "WM_APPCOMMAND": 0x0319,
    "BM_SETCHECK": 0x00F1, "BM_SETSTATE": 0x00F3, "BM_CLICK": 0x00F5,
    "CB_SELECTSTRING": 0x014D, "CB_SETCURSEL": 0x014E,
    "LB_SETSEL": 0x0185, "LB_SETCURSEL": 0x0186, "LB_SELECTSTRING": 0x018C,
    # the mouse, in the window and on its frame
    "WM_MOUSEMOVE": 0x0200, "WM_LBUTTONDOWN": 0x0201, "WM_LBUTTONUP": 0x0202, "WM_LBUTTONDBLCLK": 0x0203,
    "WM_RBUTTONDOWN": 0x0204, "WM_RBUTTONUP": 0x0205, "WM_RBUTTONDBLCLK": 0x0206,
    "WM_MBUTTONDOWN": 0x0207, "WM_MBUTTONUP": 0x0208, "WM_MBUTTONDBLCLK": 0x0209, "WM_MOUSEWHEEL": 0x020A,
    "WM_XBUTTONDOWN": 0x020B, "WM_XBUTTONUP": 0x020C, "WM_XBUTTONDBLCLK": 0x020D, "WM_MOUSEHWHEEL": 0x020E,
    "WM_NCMOUSEMOVE": 0x00A0, "WM_NCLBUTTONDOWN": 0x00A1, "WM_NCLBUTTONUP": 0x00A2, "WM_NCLBUTTONDBLCLK": 0x00A3,
    "WM_NCRBUTTONDOWN": 0x00A4, "WM_NCRBUTTONUP": 0x00A5, "WM_NCRBUTTONDBLCLK": 0x00A6,
    "WM_NCMBUTTONDOWN": 0x00A7, "WM_NCMBUTTONUP": 0x00A8, "WM_NCMBUTTONDBLCLK": 0x00A9,
    "WM_NCXBUTTONDOWN": 0x00AB, "WM_NCXBUTTONUP": 0x00AC, "WM_NCXBUTTONDBLCLK": 0x00AD,
}
MESSAGE_NAMES = {number: name for name, number in INPUT_MESSAGES.items()}
# The workbench tools' acting names: the helpers that wrap the calls above, and their backdoor.
TOOL_NAMES = (
    "LeftClickAt", "ClickAt", "PressKeyChord", "PasteText", "PasteAndSend", "PressSendKey", "ReleaseAllInputs",
    "NudgeCursor", "MoveCursorTo", "ForceForeground", "BringDialogToFront", "SetClipboardText", "WriteClipboard",
    "ClipboardKeeper", "input_detail",
)
# The desktop seam's acts, which the engine fills with its own, under the input lock.
SEAM_NAMES = ("click_at", "bring_to_front", "with_input")

# The calls that send or post a message, and which of their arguments is the message.
SENDING_CALLS = {
    "SendMessage": 1, "SendMessageTimeout": 1, "SendMessageCallback": 1, "SendNotifyMessage": 1,
    "PostMessage": 1, "PostThreadMessage": 1, "SendDlgItemMessage": 2, "BroadcastSystemMessage": 2,
    "BroadcastSystemMessageEx": 2,
}
# The calls that read or let in the messages the program's own windows receive: a message named
# in them is received, not sent.
RECEIVING_CALLS = ("GetMessage", "PeekMessage", "ChangeWindowMessageFilter", "ChangeWindowMessageFilterEx")

# Where each kind of name may stand: files, and folders ending in "/".
TOOLS = tuple("src/workbench/%s.%s" % (name, ext)
              for name in ("input_helpers", "window_helpers", "desktop_seam") for ext in ("h", "cpp"))
SENDING_PLACE = ("src/engine/engine_send.cpp",)
OWN_WINDOWS = ("src/ui/",)
# The relogin guard acts only through the seam the engine gives it.
SEAM_CALLERS = ("src/workbench/relogin_guard.cpp",)
PLACES = {
    "desktop": TOOLS,
    "window": TOOLS + OWN_WINDOWS,
    "message": TOOLS + OWN_WINDOWS,
    "tool": TOOLS + SENDING_PLACE,
    "seam": TOOLS + SENDING_PLACE + SEAM_CALLERS,
}
WHY = {
    "desktop": "synthetic input, the pointer, another program's foreground and the clipboard are made only by "
               "the workbench tools (%s), which only %s calls" % ("input_helpers, window_helpers, desktop_seam",
                                                                  SENDING_PLACE[0]),
    "window": "the foreground, the focus and a window's text are set only by the workbench tools, called from "
              "%s, or by the UI kit (src/ui) for the program's own windows" % SENDING_PLACE[0],
    "message": "an input-carrying message is sent only by the workbench tools, called from %s, or by the UI kit "
               "(src/ui) to the program's own windows" % SENDING_PLACE[0],
    "tool": "the workbench tools act only from %s, under the input lock" % SENDING_PLACE[0],
    "seam": "the desktop seam acts only from %s (and the relogin guard that calls the seam it fills)"
            % SENDING_PLACE[0],
}
SOURCES = (".cpp", ".h", ".hpp", ".cc", ".cxx", ".c", ".inl", ".ipp")

KIND_OF = {}
for names, kind in ((DESKTOP_CALLS, "desktop"), (WINDOW_CALLS, "window"), (TOOL_NAMES, "tool"),
                    (SEAM_NAMES, "seam")):
    KIND_OF.update((name, kind) for name in names)
# A call's name as it stands, its A/W variant included.
ACTING_NAME = re.compile(r"\b(" + "|".join(KIND_OF) + r")[AW]?\b")
MESSAGE_NAME = re.compile(r"\b(" + "|".join(INPUT_MESSAGES) + r")\b")
CALL = re.compile(r"\b(" + "|".join(list(SENDING_CALLS) + list(RECEIVING_CALLS)) + r")[AW]?\s*\(")
NUMBER = re.compile(r"(?:\(\s*\w+\s*\)|static_cast\s*<\s*\w+\s*>)?\s*\(?\s*(0[xX][0-9a-fA-F]+|[0-9]+)[uUlL]*\s*\)?")
CASE_BEFORE = re.compile(r"\bcase\s*\(?\s*$")
COMPARED_BEFORE = re.compile(r"(?:[=!<>]=|[<>])\s*$")
COMPARED_AFTER = re.compile(r"^\s*(?:[=!<>]=|<(?!<)|>(?!>))")


def without_comments(text, strings=True):
    """The text with its comments blanked out (line breaks kept, so line numbers hold); string
    and character literals stay as they are, or have their contents blanked when strings is
    false."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:end]))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            literal = text[i:j + 1]
            out.append(literal if strings else c + " " * (len(literal) - 2) + literal[-1:])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def call_arguments(code, open_at):
    """The arguments of the call whose "(" is at open_at, as (start, end) spans of the code, and
    the end of the call. The code has its literals blanked, so every bracket is code."""
    depth, start, spans = 0, open_at + 1, []
    for i in range(open_at, len(code)):
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                spans.append((start, i))
                return spans, i
        elif c == "," and depth == 1:
            spans.append((start, i))
            start = i + 1
    spans.append((start, len(code)))
    return spans, len(code)


def literal_value(digits):
    """The value of a C++ integer literal's digits (hex, octal or decimal), None when invalid."""
    try:
        if digits[:2] in ("0x", "0X"):
            return int(digits, 16)
        return int(digits, 8) if len(digits) > 1 and digits[0] == "0" else int(digits)
    except ValueError:
        return None


def received(code, start, end, receiving):
    """Whether the message named at code[start:end] is one the program receives: a case of a
    window procedure, a comparison with the message that came, or a filter of the calls that
    read or let in messages."""
    if CASE_BEFORE.search(code[max(0, start - 40):start]):
        return True
    if COMPARED_BEFORE.search(code[max(0, start - 40):start]) or COMPARED_AFTER.match(code[end:end + 40]):
        return True
    return any(a <= start and end <= b for a, b in receiving)


def acting_uses(text):
    """(line, name, kind) of every acting name in C++ source text, in order, comments left
    out: the calls and the tools' names (in strings too, as a name looked up at run time), and
    the input-carrying messages that are sent rather than received (by name or by number)."""
    code = without_comments(text)
    bare = without_comments(text, strings=False)
    found = [(m.start(), m.group(0), KIND_OF[m.group(1)]) for m in ACTING_NAME.finditer(code)]
    receiving = []
    for call in CALL.finditer(bare):
        spans, _ = call_arguments(bare, call.end() - 1)
        if call.group(1) in RECEIVING_CALLS:
            receiving.extend(spans)
            continue
        index = SENDING_CALLS[call.group(1)]
        if index >= len(spans):
            continue
        a, b = spans[index]
        number = NUMBER.fullmatch(bare[a:b].strip())
        value = literal_value(number.group(1)) if number else None
        if value in MESSAGE_NAMES:
            found.append((a + len(bare[a:b]) - len(bare[a:b].lstrip()),
                          "%s (%s)" % (number.group(1), MESSAGE_NAMES[value]), "message"))
    for m in MESSAGE_NAME.finditer(bare):
        if not received(bare, m.start(), m.end(), receiving):
            found.append((m.start(), m.group(1), "message"))
    return [(code.count("\n", 0, at) + 1, name, kind) for at, name, kind in sorted(found)]


def acting_names(text):
    """(line, name) of every acting name in C++ source text, comments left out."""
    return [(line, name) for line, name, _ in acting_uses(text)]


def allowed(rel, kind):
    return any(rel == place or (place.endswith("/") and rel.startswith(place)) for place in PLACES[kind])


def input_faults(root):
    """Files of the product (every folder under src/, and setup/) that name an acting call, a
    tool or an input-carrying message where it does not belong."""
    faults = []
    for top in ("src", "setup"):
        for dirpath, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for f in sorted(files):
                if not f.endswith(SOURCES):
                    continue
                file_path = os.path.join(dirpath, f)
                rel = os.path.relpath(file_path, root).replace(os.sep, "/")
                with open(file_path, encoding="utf-8", errors="replace") as text:
                    for line, name, kind in acting_uses(text.read()):
                        if not allowed(rel, kind):
                            faults.append("%s:%d names %s: %s" % (rel, line, name, WHY[kind]))
    return faults


def product_folders(root):
    """Folder name -> its path: every folder under src/, and setup/."""
    folders = {}
    src = os.path.join(root, "src")
    for name in sorted(os.listdir(src)):
        if os.path.isdir(os.path.join(src, name)):
            folders[name] = os.path.join(src, name)
    folders["setup"] = os.path.join(root, "setup")
    return folders


def include_edges(folders):
    """(from, to) -> the first file that makes the edge, for includes of product folders."""
    edges = {}
    for name, path in folders.items():
        for dirpath, _, files in os.walk(path):
            for f in sorted(files):
                if not f.endswith((".h", ".cpp", ".rc", ".rc.in")):
                    continue
                file_path = os.path.join(dirpath, f)
                with open(file_path, encoding="utf-8", errors="replace") as text:
                    for target in INCLUDE.findall(text.read()):
                        if target in folders and target != name:
                            edges.setdefault((name, target), file_path)
    return edges


def find_cycle(edges):
    """One cycle of folders as a list (first == last), or None."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, []).append(b)
    state = {}

    def visit(node, path):
        state[node] = "open"
        for nxt in sorted(graph.get(node, [])):
            if state.get(nxt) == "open":
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt, path + [nxt])
                if found:
                    return found
        state[node] = "done"
        return None

    for start in sorted(graph):
        if start not in state:
            found = visit(start, [start])
            if found:
                return found
    return None


def check(root):
    """The faults found, as lines of text (empty when the graph holds), and the notes."""
    folders = product_folders(root)
    edges = include_edges(folders)
    faults, notes = [], []
    for name in sorted(folders):
        if name not in ALLOWED:
            faults.append("%s: a product folder without a layer (add it to ALLOWED in %s)"
                          % (os.path.relpath(folders[name], root), os.path.basename(__file__)))
    for (a, b), where in sorted(edges.items()):
        if a not in ALLOWED or b in ALLOWED[a]:
            continue
        if (a, b) in KNOWN:
            notes.append("known: %s includes %s (%s), until %s"
                         % (a, b, os.path.relpath(where, root), KNOWN[(a, b)]))
            continue
        faults.append("%s includes %s: %s may include only %s"
                      % (os.path.relpath(where, root), b, a, ", ".join(sorted(ALLOWED[a])) or "itself"))
    cycle = find_cycle(edges)
    if cycle:
        faults.append("a cycle between folders: " + " -> ".join(cycle))
    faults.extend(input_faults(root))
    return faults, notes


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    faults, notes = check(root)
    for line in notes:
        print(line)
    for line in faults:
        print("layer fault: " + line)
    if not faults:
        print("the include graph keeps its layers; acting on the desktop stays in its home")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
