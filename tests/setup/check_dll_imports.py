#!/usr/bin/env python3
"""A built program takes no DLL from beside itself.

The loader resolves a program's ordinary imports at start and looks for them in the program's
own folder first, before any code of the program runs. So every DLL in the import table must be
one the system always loads from its own folder: a known DLL, ntdll or an API set. The other
system DLLs the program uses must be delay-loaded (they are loaded on first use, after the
program restricted loading to the system folder): their names must be in the delay-import
descriptors, and the program must import SetDefaultDllDirectories, which does the restricting.
Before all of that the system reads a manifest beside the program (<program>.exe.manifest) and a
".local" folder, which redirect any DLL to a file of their choosing, unless the program carries
a manifest of its own: resource type 24 (RT_MANIFEST), id 1, asking for no elevation
(asInvoker) and naming Windows 10. A delay-loaded function that cannot be had is replaced by a
stand-in that fails as its DLL's functions fail: each one the program calls must be known to.

    check_dll_imports.py <program.exe> <delay-loaded dll>...

Exit 0 when all holds, 1 with the faults listed. GNU ld leaves the delay-import directory of the
optional header empty (the descriptors work without it), so the descriptors are found by their
shape: attributes 1 (RVAs), a DLL name, module handle, address and name tables inside the image.
"""

import re
import struct
import sys

# The system's known DLLs (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs on
# Windows 10 and 11) that a program of this toolchain may import, plus ntdll.
KNOWN = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "gdi32.dll",
    "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll",
    "normaliz.dll", "nsi.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "psapi.dll",
    "rpcrt4.dll", "sechost.dll", "setupapi.dll", "shcore.dll", "shell32.dll", "shlwapi.dll",
    "user32.dll", "wldap32.dll", "ws2_32.dll",
}

# The functions the programs call from each delay-loaded DLL, each one known to report a failure
# the way the stand-in for its DLL does when the DLL or the function cannot be had
# (src/win/delay_load.cpp): an NTSTATUS below 0 (bcrypt), a failed HRESULT (uxtheme), FALSE or a
# null handle (the others). A function not listed here needs that look first, then a place here.
FAILS_LIKE_ITS_STAND_IN = {
    "bcrypt.dll": {"BCryptCloseAlgorithmProvider", "BCryptCreateHash", "BCryptDestroyHash", "BCryptFinishHash",
                   "BCryptGenRandom", "BCryptHashData", "BCryptOpenAlgorithmProvider"},
    "crypt32.dll": {"CryptProtectData", "CryptUnprotectData"},
    "winhttp.dll": {"WinHttpCloseHandle", "WinHttpConnect", "WinHttpOpen", "WinHttpOpenRequest",
                    "WinHttpQueryDataAvailable", "WinHttpQueryHeaders", "WinHttpReadData", "WinHttpReceiveResponse",
                    "WinHttpSendRequest", "WinHttpSetOption", "WinHttpSetTimeouts"},
    "uxtheme.dll": {"SetWindowTheme"},
    "comctl32.dll": {"InitCommonControlsEx"},
}

# The supportedOS id of Windows 10 and 11.
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


class Image:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE image")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            raise ValueError("not a 64-bit image")
        self.directories = optional + 112
        self.size = struct.unpack_from("<I", data, optional + 56)[0]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            _, virtual_size, rva, raw_size, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((rva, max(virtual_size, raw_size), raw))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        return None

    def text(self, rva):
        at = self.offset(rva)
        if at is None:
            return None
        end = self.data.find(b"\0", at)
        return self.data[at:end].decode("latin-1") if end > at else None

    def directory(self, index):
        return struct.unpack_from("<II", self.data, self.directories + 8 * index)

    def resource(self, type_id, name_id):
        """The bytes of the resource of that type and id (any language); None when there is none."""
        rva, _ = self.directory(2)
        base = self.offset(rva) if rva else None
        if base is None:
            return None

        def entry(directory, wanted):
            named, ids = struct.unpack_from("<12xHH", self.data, directory)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
                if wanted is None or (not name >> 31 and name == wanted):
                    return target
            return None

        at = base
        for wanted in (type_id, name_id, None):
            target = entry(at, wanted)
            if target is None:
                return None
            at = base + (target & 0x7FFFFFFF)
            if not target >> 31:
                break
        data_rva, size = struct.unpack_from("<II", self.data, at)
        start = self.offset(data_rva)
        return None if start is None else self.data[start:start + size]

    def imports(self):
        """DLL name -> the names imported from it."""
        rva, _ = self.directory(1)
        at = self.offset(rva)
        out = {}
        while at is not None:
            lookup, _, _, name, address = struct.unpack_from("<IIIII", self.data, at)
            if name == 0:
                break
            names = []
            entry = self.offset(lookup or address)
            while entry is not None:
                thunk = struct.unpack_from("<Q", self.data, entry)[0]
                if thunk == 0:
                    break
                if not thunk >> 63:
                    names.append(self.text(thunk + 2))
                entry += 8
            out[self.text(name).lower()] = names
            at += 20
        return out

    def delay_imports(self):
        """DLL name -> the functions imported from it, from the delay-import descriptors found by
        their shape."""
        out = {}
        for start, size, raw in self.sections:
            for at in range(raw, raw + size - 32, 4):
                fields = struct.unpack_from("<8I", self.data, at)
                attributes, name, module, address, names_table = fields[:5]
                if attributes != 1 or not all(0 < r < self.size for r in (name, module, address, names_table)):
                    continue
                text = self.text(name)
                if not (text and text.lower().endswith(".dll") and text.isprintable()):
                    continue
                functions = out.setdefault(text.lower(), set())
                entry = self.offset(names_table)
                while entry is not None:
                    thunk = struct.unpack_from("<Q", self.data, entry)[0]
                    if thunk == 0:
                        break
                    functions.add(self.text(thunk + 2) if not thunk >> 63 else f"#{thunk & 0xFFFF}")
                    entry += 8
        return out


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    program, delayed = argv[1], [d.lower() + ".dll" for d in argv[2:]]
    with open(program, "rb") as f:
        image = Image(f.read())
    imports = image.imports()
    faults = []
    for dll in sorted(imports):
        if dll not in KNOWN and not dll.startswith("api-ms-win-"):
            faults.append(f"{dll} is imported at start: the loader looks for it beside the program first")
    if "setdefaultdlldirectories" not in (n.lower() for n in imports.get("kernel32.dll", [])):
        faults.append("SetDefaultDllDirectories is not imported: nothing restricts loading to the system folder")
    manifest = image.resource(24, 1)
    if manifest is None:
        faults.append("no embedded manifest (RT_MANIFEST 1): a manifest or .local folder beside it redirects its DLLs")
    else:
        text = manifest.decode("utf-8", "replace")
        if not re.search(r'<requestedExecutionLevel\s+level="asInvoker"', text):
            faults.append("the embedded manifest does not ask for asInvoker")
        if WINDOWS_10.lower() not in text.lower():
            faults.append("the embedded manifest does not name Windows 10")
    found = image.delay_imports()
    for dll in delayed:
        if dll not in found:
            faults.append(f"{dll} is not delay-loaded")
    for dll, functions in sorted(found.items()):
        for function in sorted(functions - FAILS_LIKE_ITS_STAND_IN.get(dll, set())):
            faults.append(f"{dll}!{function} is delay-loaded, but its failure was never matched with the stand-in "
                          "that replaces it when it cannot be had (src/win/delay_load.cpp)")
    for fault in faults:
        print(f"{program}: {fault}")
    if not faults:
        print(f"{program}: imports {', '.join(sorted(imports))}; delay-loads {', '.join(sorted(found))}; "
              "carries its manifest")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
