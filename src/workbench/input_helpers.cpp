#include "workbench/input_helpers.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/signal_event.h"
#include "core/text_util.h"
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
// Where the assistant's own input last put the pointer (under g_person_mutex).
bool g_pointer_placed = false;
int g_pointer_x = 0, g_pointer_y = 0;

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
        std::lock_guard<std::mutex> lock(g_person_mutex);
        g_pointer_placed = placed;
        g_pointer_x = x;
        g_pointer_y = y;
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

bool RealClipboardOwnerAnswers(int ms) {
    HWND owner = GetClipboardOwner();
    if (owner == nullptr) return true;
    // The assistant's own windows (an edit box copied from) put no format there without its
    // data, and are never waited for from another thread.
    DWORD process = 0;
    GetWindowThreadProcessId(owner, &process);
    if (process == GetCurrentProcessId()) return true;
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(owner, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, static_cast<UINT>(ms), &result) !=
           0;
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

// Another program may hold the clipboard for a moment: it is opened in up to 6 attempts, 40 ms
// apart, as the paste opens it.
constexpr int kOpenAttempts = 6;
constexpr int kOpenGapMs = 40;

bool OpenClipboardWith(const InputBackend& b, const std::function<bool()>& give_up) {
    for (int attempt = 1;; ++attempt) {
        if (b.open_clipboard()) return true;
        if (attempt >= kOpenAttempts || give_up()) return false;
        b.sleep(kOpenGapMs);
    }
}

ClipboardAttempt TryReplaceClipboard(const InputBackend& b, const ClipboardContent& content) {
    if (!b.open_clipboard()) return ClipboardAttempt::kBusy;
    const bool placed = b.replace_clipboard(content);
    b.close_clipboard();
    return placed ? ClipboardAttempt::kSet : ClipboardAttempt::kFailed;
}

// The name a log line gives a format: its registered name, or the system's for its number.
std::wstring ClipboardFormatName(uint32_t format) {
    static const struct {
        uint32_t format;
        const wchar_t* name;
    } kStandard[] = {
        {CF_TEXT, L"CF_TEXT"},     {CF_OEMTEXT, L"CF_OEMTEXT"}, {CF_UNICODETEXT, L"CF_UNICODETEXT"},
        {CF_DIB, L"CF_DIB"},       {CF_DIBV5, L"CF_DIBV5"},     {CF_HDROP, L"CF_HDROP"},
        {CF_LOCALE, L"CF_LOCALE"}, {CF_RIFF, L"CF_RIFF"},       {CF_WAVE, L"CF_WAVE"},
        {CF_TIFF, L"CF_TIFF"},     {CF_SYLK, L"CF_SYLK"},       {CF_DIF, L"CF_DIF"},
    };
    for (const auto& s : kStandard) {
        if (s.format == format) return std::wstring(L"「") + s.name + L"」";
    }
    wchar_t name[128] = {};
    if (format >= 0xC000 && GetClipboardFormatNameW(format, name, 128) > 0) return std::wstring(L"「") + name + L"」";
    return FormatW(L"「格式 %u」", format);
}

// One copy of the clipboard, made on a thread of its own: asking for a format's data makes a
// program that put the format there without its data render it now, and the call waits for
// that program however long it takes (Wine measured: without end for one that does not answer,
// and the clipboard stays open meanwhile). The thread that wants the copy waits for each of the
// reader's steps at most the limit's time, and not at all once it is asked to stop; a reader
// left behind closes the clipboard as soon as its call comes back, and ends.
struct ClipboardRead {
    ClipboardRead(const InputBackend& backend, const ClipboardLimits& l) : b(backend), limits(l) {}
    const InputBackend b;
    const ClipboardLimits limits;
    std::mutex mutex;
    SignalEvent progress;  // set at each of the reader's steps
    // Written by the reader:
    bool done = false;   // the clipboard is closed again, or was never opened
    bool taken = false;  // the copy is complete
    int steps = 0;
    uint32_t asking = 0;  // the format whose data it waits for now (0: none)
    ClipboardContent content;
    std::vector<std::wstring> notes;
    // Written by the waiting thread:
    bool abandoned = false;
};

// A reader still waits for a program that does not answer: no second one asks it meanwhile.
std::atomic<bool> g_reader_out{false};

void Step(ClipboardRead& r, const std::function<void()>& change) {
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        change();
        ++r.steps;
    }
    r.progress.Set();
}

bool Abandoned(ClipboardRead& r) {
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.abandoned;
}

void CopyFormats(ClipboardRead& r) {
    size_t total = 0;
    for (uint32_t format : r.b.clipboard_formats()) {
        if (IsHandleFormat(format)) continue;
        if (Abandoned(r)) return;
        Step(r, [&] { r.asking = format; });
        size_t size = 0;
        const bool has_data = r.b.clipboard_size(format, &size);
        Step(r, [&] { r.asking = 0; });
        if (Abandoned(r)) return;
        if (!has_data) continue;
        // Looked at before it is copied: a format that would take the copy past the limit is
        // left out, and the ones after it that still fit are kept (a big screenshot in three
        // formats keeps the one or two that fit, not none).
        if (size > r.limits.copy_bytes - total) {
            Step(r, [&] {
                r.notes.push_back(L"剪贴板里的" + ClipboardFormatName(format) +
                                  FormatW(L"有 %.1f MB，超出保存上限（共 %zu MB），未保存，粘贴回复后不会放回",
                                          size / 1048576.0, r.limits.copy_bytes >> 20));
            });
            continue;
        }
        ClipboardFormat copy;
        copy.format = format;
        bool copied = false;
        try {
            copied = r.b.clipboard_copy(format, &copy.bytes);
        } catch (const std::bad_alloc&) {
            copied = false;  // not enough memory for it: left out like a format too big
        }
        if (!copied || copy.bytes.size() > r.limits.copy_bytes - total) continue;
        total += copy.bytes.size();
        Step(r, [&] { r.content.push_back(std::move(copy)); });
    }
}

void ReadOnItsOwnThread(std::shared_ptr<ClipboardRead> r) {
    bool opened = false;
    bool taken = false;
    try {
        // A program that does not answer now (within half the wait for a format) would not hand
        // over the data of a format it has yet to render: nothing is asked of it, and the
        // clipboard is not held open waiting for it.
        if (!r->b.clipboard_owner_answers(r->limits.format_wait_ms / 2)) {
            Step(*r, [&] { r->notes.push_back(L"提供剪贴板内容的程序没有响应，剪贴板不读取"); });
        } else {
            opened = OpenClipboardWith(r->b, [&r] { return Abandoned(*r); });
        }
        if (opened) {
            CopyFormats(*r);
            taken = true;
        }
    } catch (...) {
        taken = false;  // a copy that failed part of the way is no copy
    }
    g_reader_out = false;
    if (opened) r->b.close_clipboard();
    Step(*r, [&] {
        r->taken = taken;
        r->done = true;
    });
}

// Waits for the reader to finish: as long as it keeps making steps, but no longer than the
// limit's wait for any one of them, and not at all once the calling thread is asked to stop.
// False when it was left behind; then *asking is the format it waits for (0: none).
bool AwaitReader(ClipboardRead& r, uint32_t* asking) {
    const SignalEvent* stop = CurrentThreadStop();
    int seen = -1;
    auto since = std::chrono::steady_clock::now();
    for (;;) {
        r.progress.Reset();
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            if (r.done) return true;
            if (r.steps != seen) {
                seen = r.steps;
                since = std::chrono::steady_clock::now();
            }
            *asking = r.asking;
        }
        const auto waited = std::chrono::steady_clock::now() - since;
        const int left = r.limits.format_wait_ms -
                         static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
        if (left <= 0 || (stop != nullptr && stop->IsSet())) break;
        WaitUnlessStopped(r.progress, stop, left);
    }
    std::lock_guard<std::mutex> lock(r.mutex);
    r.abandoned = true;
    return r.done;
}

// True when the open clipboard still holds the text the assistant put there. The assistant puts
// it there with no window as the owner: content with an owner was put there since by a program,
// and is neither read (the program may render it only when asked) nor replaced.
bool StillHolds(const InputBackend& b, const std::wstring& text) {
    if (b.clipboard_owned()) return false;
    const ClipboardFormat placed = UnicodeTextFormat(text);
    size_t size = 0;
    std::vector<uint8_t> bytes;
    // A little more than the text: the system may round the memory's size up.
    if (!b.clipboard_size(CF_UNICODETEXT, &size) || size > placed.bytes.size() + 64 ||
        !b.clipboard_copy(CF_UNICODETEXT, &bytes)) {
        return false;
    }
    std::wstring held(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    held.resize(std::wcslen(held.c_str()));
    return held == text;
}

// A restore that cannot be made at once is tried again: rounds of the open's attempts, a moment
// apart (another program may be copying the clipboard the assistant just changed). It is made
// on a stop too: the rounds end within about a second and a half, and the merchant's clipboard
// is worth that.
constexpr int kRestoreRounds = 3;
constexpr int kRestoreRoundGapMs = 300;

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
    if (!b.clipboard_owner_answers) b.clipboard_owner_answers = RealClipboardOwnerAnswers;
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
    saved_ = false;
    placed_ = false;
    before_.clear();
    bool out = false;
    if (!g_reader_out.compare_exchange_strong(out, true)) {
        log_(L"warn", L"上次读取剪贴板时，提供其内容的程序没有响应，至今仍未响应：这次不读取剪贴板");
        return false;
    }
    auto read = std::make_shared<ClipboardRead>(Current(), limits_);
    try {
        std::thread(ReadOnItsOwnThread, read).detach();
    } catch (const std::system_error&) {
        g_reader_out = false;
        return false;
    }
    uint32_t asking = 0;
    const bool finished = AwaitReader(*read, &asking);
    std::vector<std::wstring> notes;
    {
        std::lock_guard<std::mutex> lock(read->mutex);
        notes.swap(read->notes);
        if (finished && read->taken) {
            before_ = std::move(read->content);
            saved_ = true;
        }
    }
    for (const std::wstring& note : notes) log_(L"warn", note);
    if (!finished && !CurrentThreadStopRequested()) {
        const std::wstring what = asking != 0 ? L"剪贴板里的" + ClipboardFormatName(asking) : L"读取剪贴板";
        log_(L"warn", what + FormatW(L"在 %.1f 秒内没有取到（提供它的程序没有响应），不再等它",
                                     limits_.format_wait_ms / 1000.0));
    }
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
    // A copy that could not be taken is not put back; the reply at least goes from it.
    const ClipboardContent nothing;
    const ClipboardContent& content = saved_ ? before_ : nothing;
    bool replaced = false;  // the clipboard was emptied for the copy: put it back whatever it holds
    ClipboardAttempt last = ClipboardAttempt::kBusy;
    for (int round = 1;; ++round) {
        last = ClipboardAttempt::kBusy;
        if (OpenClipboardWith(b, [] { return false; })) {
            // Something copied since is the person's: it stays.
            last = ClipboardAttempt::kSet;
            if (replaced || StillHolds(b, text_)) {
                replaced = true;
                if (!b.replace_clipboard(content)) last = ClipboardAttempt::kFailed;
            }
            b.close_clipboard();
            if (last == ClipboardAttempt::kSet) return true;
        }
        if (round >= kRestoreRounds) break;
        b.sleep(kRestoreRoundGapMs);
    }
    log_(L"warn",
         FormatW(L"没能把原来复制的内容放回剪贴板（%ls，已试 %d 轮），剪贴板上可能还是助手的回复",
                 last == ClipboardAttempt::kBusy ? L"剪贴板一直被其他程序占用" : L"写入剪贴板失败", kRestoreRounds));
    return false;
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

void ForgetPointerEchoes(uint32_t since_tick, uint32_t ahead_ms) {
    const InputBackend b = Current();
    int x = 0, y = 0;
    // A pointer that moved was moved by the merchant's hand: what they did stays theirs.
    if (!b.get_cursor_pos(&x, &y)) return;
    const uint32_t now = b.tick();
    std::lock_guard<std::mutex> lock(g_person_mutex);
    if (!g_pointer_placed || x != g_pointer_x || y != g_pointer_y) return;
    g_person.ForgetEcho(since_tick, now + ahead_ms, now);
}

namespace input_detail {

void Wait(int ms) { Current().sleep(ms); }

void Key(uint16_t vk, bool up) { Current().key(vk, up); }

bool SetCursor(int x, int y) { return Current().set_cursor_pos(x, y); }

void Mouse(uint32_t mouse_flags) { Current().mouse(mouse_flags); }

}  // namespace input_detail

}  // namespace lmj
