#!/usr/bin/env python3
"""The product's include graph keeps its layers, and synthetic input has one home.

Every `#include "<folder>/..."` in the product's sources is an edge between two folders. Each
folder may include only the folders listed for it below (and itself); a product folder that is
not listed fails the check until it is given a place, and so does any cycle between folders.

Clicks, keys and pastes into the workbench are made by the workbench helpers that wrap the
system calls, and above them only by the one file of the engine that checks, right before each
action, that the workbench still shows what the action is meant for: a new typing path cannot
skip those checks.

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

# The calls that click, press keys or paste, and the files that may make them.
INPUT_CALL = re.compile(r'\b(LeftClickAt|ClickAt|PasteText|PasteAndSend|PressSendKey|PressKeyChord|SendInput|'
                        r'keybd_event|mouse_event)\s*\(')
INPUT_HOMES = {
    "src/workbench/input_helpers.cpp",
    "src/workbench/desktop_seam.cpp",
    "src/engine/engine_send.cpp",
}


def input_faults(root, folders):
    """Files outside INPUT_HOMES that click, press keys or paste."""
    faults = []
    for name, path in folders.items():
        for dirpath, _, files in os.walk(path):
            for f in sorted(files):
                if not f.endswith(".cpp"):
                    continue
                file_path = os.path.join(dirpath, f)
                rel = os.path.relpath(file_path, root).replace(os.sep, "/")
                if rel in INPUT_HOMES:
                    continue
                with open(file_path, encoding="utf-8", errors="replace") as text:
                    for n, line in enumerate(text, 1):
                        code = line.split("//", 1)[0]
                        m = INPUT_CALL.search(code)
                        if m:
                            faults.append("%s:%d calls %s: synthetic input goes through %s"
                                          % (rel, n, m.group(1), ", ".join(sorted(INPUT_HOMES))))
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
        print("the include graph keeps its layers; synthetic input stays in its homes")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
