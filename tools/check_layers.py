#!/usr/bin/env python3
"""The product's include graph keeps its layers, and synthetic input has one home.

Every `#include "<folder>/..."` in the product's sources is an edge between two folders. Each
folder may include only the folders listed for it below (and itself); a product folder that is
not listed fails the check until it is given a place, and so does any cycle between folders.

Clicks, keys, pastes, foreground switches and the clipboard are acted on by the workbench
helpers that wrap the system calls, and above them (the engine, the self-tests, the shell, the
update) only by the one file of the engine that checks, right before each action, that the
workbench still shows what the action is meant for: a new acting path cannot skip those checks.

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

# The calls that act on the desktop as the person at it would: synthetic clicks, keys and pastes,
# the pointer, the foreground switch, and the clipboard. The workbench helpers wrap the system's
# calls (src/workbench: input_helpers, window_helpers, desktop_seam); above them only the one file
# of the engine that looks at what each action is meant for right before it may name them, in a
# call, a pointer, a declaration or a string (a name looked up at run time). The UI kit brings
# the program's own windows forward (src/ui, below the engine's reach).
ACTING = (
    # the system's
    "SendInput", "keybd_event", "mouse_event", "SetCursorPos", "SetForegroundWindow", "BringWindowToTop",
    "SwitchToThisWindow", "AttachThreadInput", "SetActiveWindow", "OpenClipboard", "EmptyClipboard",
    "SetClipboardData",
    # the workbench helpers that wrap them
    "LeftClickAt", "ClickAt", "PressKeyChord", "PasteText", "PasteAndSend", "PressSendKey", "ReleaseAllInputs",
    "NudgeCursor", "MoveCursorTo", "ForceForeground", "BringDialogToFront", "SetClipboardText", "WriteClipboard",
    "ClipboardKeeper",
    "input_detail",
    # the desktop seam's actions
    "click_at", "bring_to_front", "with_input",
)
ACTING_NAME = re.compile(r"\b(" + "|".join(ACTING) + r")\b")
# The folders above the helpers, where acting has one home.
ACTING_FOLDERS = ("engine", "selftest", "shell", "update")
INPUT_HOMES = {
    "src/engine/engine_send.cpp",
}


def without_comments(text):
    """The text with its comments blanked out (line breaks kept, so line numbers hold); string
    and character literals stay as they are."""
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
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def acting_names(text):
    """(line, name) of every acting name in C++ source text, comments left out."""
    code = without_comments(text)
    found = []
    for m in ACTING_NAME.finditer(code):
        found.append((code.count("\n", 0, m.start()) + 1, m.group(1)))
    return found


def input_faults(root, folders):
    """Files of the acting folders, outside INPUT_HOMES, that name an acting call."""
    faults = []
    for name in ACTING_FOLDERS:
        path = folders.get(name)
        if path is None:
            continue
        for dirpath, _, files in os.walk(path):
            for f in sorted(files):
                if not f.endswith((".cpp", ".h")):
                    continue
                file_path = os.path.join(dirpath, f)
                rel = os.path.relpath(file_path, root).replace(os.sep, "/")
                if rel in INPUT_HOMES:
                    continue
                with open(file_path, encoding="utf-8", errors="replace") as text:
                    for line, call in acting_names(text.read()):
                        faults.append("%s:%d names %s: clicks, keys, pastes, the foreground and the clipboard "
                                      "are acted on only in %s" % (rel, line, call, ", ".join(sorted(INPUT_HOMES))))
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
    faults.extend(input_faults(root, folders))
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
