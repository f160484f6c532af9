#include "workbench/input_helpers.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "core/log.h"
#include "core/signal_event.h"
#include "workbench/person_input.h"
#include "workbench/window_helpers.h"

namespace lmj {

std::recursive_mutex& SyntheticInputMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

std::unique_lock<std::recursive_mutex> LockSyntheticInput() {
    std::unique_lock<std::recursive_mutex> lock(SyntheticInputMutex(), std::try_to_lock);
    if (!lock.owns_lock()) {
        WaitHandlingSentMessages([&lock] { return CurrentThreadStopRequested() || lock.try_lock(); });
    }
    return lock;
}

const uint16_t kReleasedKeys[17] = {
    VK_CONTROL, VK_LCONTROL, VK_RCONTROL, VK_MENU, VK_LMENU, VK_RMENU, VK_SHIFT,  VK_LSHIFT, VK_RSHIFT,
    VK_LWIN,    VK_RWIN,     VK_RETURN,   'V',     'C',      'A',      VK_ESCAPE, VK_TAB,
};

namespace {

std::mutex g_backend_mutex;
const InputBackend* g_backend = nullptr;

// Whose input the system's last-input time was: shared by every thread that makes input.
std::mutex g_person_mutex;
PersonInputTracker g_person;

void ObserveLastInput(const InputBackend& b) {
    uint32_t tick = 0;
    if (!b.last_input(&tick)) return;
    // The clock is read under the lock: after every reading observed so far, from any thread.
    std::lock_guard<std::mutex> lock(g_person_mutex);
    g_person.Observe(tick, b.tick());
}

void NoteOwnInput(const InputBackend& b) {
    const uint32_t tick = b.tick();
    std::lock_guard<std::mutex> lock(g_person_mutex);
    g_person.NoteOwnInput(tick);
}

// Every event goes through the tracker: the last-input time read right before it (the
// person's input just before ours would be covered by ours), its own tick noted right after.
void TrackOwnEvents(InputBackend* b) {
    const InputBackend clock = *b;
    b->set_cursor_pos = [clock, inner = b->set_cursor_pos](int x, int y) {
        ObserveLastInput(clock);
        const bool placed = inner(x, y);
        NoteOwnInput(clock);
        return placed;
    };
    b->mouse = [clock, inner = b->mouse](uint32_t flags) {
        ObserveLastInput(clock);
        inner(flags);
        NoteOwnInput(clock);
    };
    b->key = [clock, inner = b->key](uint16_t vk, bool up) {
        ObserveLastInput(clock);
        inner(vk, up);
        NoteOwnInput(clock);
    };
}

bool RealClipboardSize(uint32_t format, size_t* size) {
    HANDLE data = GetClipboardData(format);
    if (data == nullptr) return false;
    *size = GlobalSize(data);
    return true;
}

bool RealClipboardCopy(uint32_t format, std::vector<uint8_t>* bytes) {
    HANDLE data = GetClipboardData(format);
    if (data == nullptr) return false;
    const size_t size = GlobalSize(data);
    const void* p = GlobalLock(data);
    if (p == nullptr) return false;
    bytes->assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + size);
    GlobalUnlock(data);
    return true;
}

std::vector<uint32_t> RealClipboardFormats() {
    std::vector<uint32_t> formats;
    for (UINT format = EnumClipboardFormats(0); format != 0; format = EnumClipboardFormats(format)) {
        formats.push_back(format);
    }
    return formats;
}

bool RealReplaceClipboard(const ClipboardContent& content) {
    EmptyClipboard();
    bool all = true;
    for (const ClipboardFormat& f : content) {
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, std::max<size_t>(1, f.bytes.size()));
        void* dst = memory ? GlobalLock(memory) : nullptr;
        bool placed = false;
        if (dst) {
            if (!f.bytes.empty()) std::memcpy(dst, f.bytes.data(), f.bytes.size());
            GlobalUnlock(memory);
            // On success the clipboard owns the memory; otherwise it is still ours to free.
            placed = SetClipboardData(f.format, memory) != nullptr;
        }
        if (!placed && memory) GlobalFree(memory);
        all = all && placed;
    }
    return all;
}

ClipboardFormat UnicodeTextFormat(const std::wstring& text) {
    ClipboardFormat f;
    f.format = CF_UNICODETEXT;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text.c_str());
    f.bytes.assign(p, p + (text.size() + 1) * sizeof(wchar_t));
    return f;
}

// Formats whose data is a drawing or owner handle, not memory: left out of a copy (a picture
// comes along in its bitmap formats, which the system keeps beside these).
bool IsHandleFormat(UINT format) {
    switch (format) {
        case CF_BITMAP:
        case CF_METAFILEPICT:
        case CF_PALETTE:
        case CF_ENHMETAFILE:
        case CF_OWNERDISPLAY:
        case CF_DSPBITMAP:
        case CF_DSPMETAFILEPICT:
        case CF_DSPENHMETAFILE:
            return true;
        default:
            return (format >= CF_PRIVATEFIRST && format <= CF_PRIVATELAST) ||
                   (format >= CF_GDIOBJFIRST && format <= CF_GDIOBJLAST);
    }
}

bool ReadClipboard(const InputBackend& b, const ClipboardLimits& limits, ClipboardContent* content) {
    content->clear();
    if (!b.open_clipboard()) return false;
    size_t total = 0;
    for (uint32_t format : b.clipboard_formats()) {
        if (IsHandleFormat(format)) continue;
        size_t size = 0;
        ClipboardFormat copy;
        copy.format = format;
        if (!b.clipboard_size(format, &size) || !b.clipboard_copy(format, &copy.bytes)) continue;
        total += copy.bytes.size();
        content->push_back(std::move(copy));
    }
    if (total > limits.copy_bytes) {
        // Too much to hold on to: the text at least.
        ClipboardContent text;
        for (ClipboardFormat& f : *content) {
            if (f.format == CF_UNICODETEXT) text.push_back(std::move(f));
        }
        content->swap(text);
    }
    b.close_clipboard();
    return true;
}

ClipboardAttempt TryReplaceClipboard(const InputBackend& b, const ClipboardContent& content) {
    if (!b.open_clipboard()) return ClipboardAttempt::kBusy;
    const bool placed = b.replace_clipboard(content);
    b.close_clipboard();
    return placed ? ClipboardAttempt::kSet : ClipboardAttempt::kFailed;
}

bool WriteClipboard(const InputBackend& b, const ClipboardContent& content) {
    for (int attempt = 0; attempt < 6; ++attempt) {
        const ClipboardAttempt result = TryReplaceClipboard(b, content);
        if (result != ClipboardAttempt::kBusy) return result == ClipboardAttempt::kSet;
        b.sleep(40);
    }
    return false;
}

// The backend in force: the test's members where given, the system's otherwise.
InputBackend Current() {
    InputBackend b;
    {
        std::lock_guard<std::mutex> lock(g_backend_mutex);
        if (g_backend) b = *g_backend;
    }
    if (!b.set_cursor_pos) b.set_cursor_pos = [](int x, int y) { return SetCursorPos(x, y) != FALSE; };
    if (!b.get_cursor_pos) {
        b.get_cursor_pos = [](int* x, int* y) {
            POINT pt = {};
            if (!GetCursorPos(&pt)) return false;
            *x = pt.x;
            *y = pt.y;
            return true;
        };
    }
    if (!b.mouse) b.mouse = [](uint32_t flags) { mouse_event(flags, 0, 0, 0, 0); };
    if (!b.key) {
        b.key = [](uint16_t vk, bool up) { keybd_event(static_cast<BYTE>(vk), 0, up ? KEYEVENTF_KEYUP : 0, 0); };
    }
    if (!b.sleep)
        b.sleep = [](int ms) {
            if (ms > 0) Sleep(static_cast<DWORD>(ms));
        };
    if (!b.open_clipboard) b.open_clipboard = [] { return OpenClipboard(nullptr) != FALSE; };
    if (!b.close_clipboard) b.close_clipboard = [] { CloseClipboard(); };
    if (!b.clipboard_owned) b.clipboard_owned = [] { return GetClipboardOwner() != nullptr; };
    if (!b.clipboard_formats) b.clipboard_formats = RealClipboardFormats;
    if (!b.clipboard_size) b.clipboard_size = RealClipboardSize;
    if (!b.clipboard_copy) b.clipboard_copy = RealClipboardCopy;
    if (!b.replace_clipboard) b.replace_clipboard = RealReplaceClipboard;
    if (!b.try_set_clipboard)
        b.try_set_clipboard = [b](const std::wstring& text) {
            return TryReplaceClipboard(b, {UnicodeTextFormat(text)});
        };
    if (!b.last_input) {
        b.last_input = [](uint32_t* tick) {
            LASTINPUTINFO info = {};
            info.cbSize = sizeof(info);
            if (!GetLastInputInfo(&info)) return false;
            *tick = info.dwTime;
            return true;
        };
    }
    if (!b.tick) b.tick = [] { return static_cast<uint32_t>(GetTickCount()); };
    TrackOwnEvents(&b);
    return b;
}

void PressChord(const InputBackend& b, const std::vector<uint16_t>& keys) {
    for (uint16_t vk : keys) {
        b.key(vk, false);
        b.sleep(20);
    }
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        b.key(*it, true);
        b.sleep(20);
    }
}

bool SetClipboardWith(const InputBackend& b, const std::wstring& text) {
    for (int attempt = 0; attempt < 6; ++attempt) {
        const ClipboardAttempt result = b.try_set_clipboard(text);
        if (result == ClipboardAttempt::kSet) return true;
        if (result == ClipboardAttempt::kFailed) return false;
        b.sleep(40);
    }
    return false;
}

}  // namespace

ScopedInputBackend::ScopedInputBackend(const InputBackend& backend) {
    {
        std::lock_guard<std::mutex> lock(g_backend_mutex);
        g_backend = new InputBackend(backend);
    }
    std::lock_guard<std::mutex> lock(g_person_mutex);
    g_person = PersonInputTracker();
}

ScopedInputBackend::~ScopedInputBackend() {
    {
        std::lock_guard<std::mutex> lock(g_backend_mutex);
        delete g_backend;
        g_backend = nullptr;
    }
    std::lock_guard<std::mutex> lock(g_person_mutex);
    g_person = PersonInputTracker();
}

bool LeftClickAt(int x, int y) {
    const InputBackend b = Current();
    if (!b.set_cursor_pos(x, y)) return false;
    b.sleep(50);
    b.mouse(MOUSEEVENTF_LEFTDOWN);
    b.sleep(30);
    b.mouse(MOUSEEVENTF_LEFTUP);
    return true;
}

void PressKeyChord(const std::vector<uint16_t>& keys) { PressChord(Current(), keys); }

bool SetClipboardText(const std::wstring& text) { return SetClipboardWith(Current(), text); }

bool GetClipboardText(std::wstring* text) {
    text->clear();
    if (!OpenClipboard(nullptr)) return false;
    bool ok = false;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const wchar_t* p = static_cast<const wchar_t*>(GlobalLock(data))) {
            const size_t max_units = GlobalSize(data) / sizeof(wchar_t);
            size_t n = 0;
            while (n < max_units && p[n]) ++n;
            text->assign(p, n);
            GlobalUnlock(data);
            ok = true;
        }
    }
    CloseClipboard();
    return ok;
}

bool PasteText(const std::wstring& text) {
    const InputBackend b = Current();
    if (!SetClipboardWith(b, text)) return false;
    b.sleep(60);
    PressChord(b, {VK_CONTROL, 'V'});
    return true;
}

ClipboardKeeper::ClipboardKeeper(ClipboardLog log, ClipboardLimits limits)
    : log_(log ? std::move(log) : ClipboardLog(LogWrite)), limits_(limits) {}

bool ClipboardKeeper::Save() {
    saved_ = ReadClipboard(Current(), limits_, &before_);
    placed_ = false;
    return saved_;
}

void ClipboardKeeper::Placed(const std::wstring& text) {
    placed_ = true;
    text_ = text;
}

bool ClipboardKeeper::Restore() {
    if (!placed_) return true;
    placed_ = false;
    const InputBackend b = Current();
    // Something copied since is the person's: it stays.
    ClipboardContent now;
    if (!ReadClipboard(b, limits_, &now)) return false;
    bool still_ours = false;
    for (const ClipboardFormat& f : now) {
        if (f.format != CF_UNICODETEXT) continue;
        std::wstring text(reinterpret_cast<const wchar_t*>(f.bytes.data()), f.bytes.size() / sizeof(wchar_t));
        text.resize(std::wcslen(text.c_str()));
        still_ours = text == text_;
    }
    if (!still_ours) return true;
    // What could not be copied is not put back; the reply goes all the same.
    return WriteClipboard(b, saved_ ? before_ : ClipboardContent());
}

void PressSendKey(const std::wstring& send_key) {
    const InputBackend b = Current();
    if (send_key == L"ctrl+enter") {
        PressChord(b, {VK_CONTROL, VK_RETURN});
    } else {
        b.key(VK_RETURN, false);
        b.sleep(20);
        b.key(VK_RETURN, true);
        b.sleep(50);
    }
}

bool PasteAndSend(const std::wstring& text, const std::wstring& send_key, int wait_ms) {
    if (!PasteText(text)) return false;
    Current().sleep(wait_ms);
    PressSendKey(send_key);
    return true;
}

void ReleaseAllInputs() {
    const InputBackend b = Current();
    for (uint16_t vk : kReleasedKeys) b.key(vk, true);
    b.mouse(MOUSEEVENTF_LEFTUP);
    b.mouse(MOUSEEVENTF_RIGHTUP);
    b.mouse(MOUSEEVENTF_MIDDLEUP);
    for (int i = 0; i < 8; ++i) b.key(VK_CONTROL, true);
}

bool NudgeCursor() {
    const InputBackend b = Current();
    int x = 0, y = 0;
    if (!b.get_cursor_pos(&x, &y)) return false;
    const bool moved = b.set_cursor_pos(x + 1, y);
    b.set_cursor_pos(x, y);
    return moved;
}

bool CursorPosition(int* x, int* y) { return Current().get_cursor_pos(x, y); }

bool MoveCursorTo(int x, int y) { return Current().set_cursor_pos(x, y); }

uint32_t UserIdleMs() {
    const InputBackend b = Current();
    ObserveLastInput(b);
    std::lock_guard<std::mutex> lock(g_person_mutex);
    return g_person.IdleMs(b.tick());
}

uint32_t InputClockMs() { return Current().tick(); }

namespace input_detail {

void Wait(int ms) { Current().sleep(ms); }

void Key(uint16_t vk, bool up) { Current().key(vk, up); }

bool SetCursor(int x, int y) { return Current().set_cursor_pos(x, y); }

void Mouse(uint32_t mouse_flags) { Current().mouse(mouse_flags); }

}  // namespace input_detail

}  // namespace lmj
