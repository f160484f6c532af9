#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace lmj {

// Synthetic mouse, keyboard and clipboard input. These drive the one shared desktop, so callers
// make sure only one sequence types at a time (SyntheticInputMutex). None of them logs but the
// clipboard keeper, through the log it is given.

// The one lock every sequence of synthetic input holds for its whole run: automatic replies,
// manual sends and reconnect clicks never interleave their keys, clicks and clipboard.
std::recursive_mutex& SyntheticInputMutex();
// Takes that lock for a sequence. A thread that has to wait keeps handling the messages other
// threads send to its windows, and a worker gives up (the lock does not own the mutex) once it
// is asked to stop: another sequence may hold the lock for seconds.
std::unique_lock<std::recursive_mutex> LockSyntheticInput();

// Moves the cursor to (x, y) and clicks the left button once. When the cursor cannot be placed
// nothing is clicked (the click would land wherever the cursor happens to be) and the result is false.
bool LeftClickAt(int x, int y);
// Presses the keys in order and releases them in reverse order, 20 ms after each event.
void PressKeyChord(const std::vector<uint16_t>& keys);
// Puts the text on the clipboard, presses Ctrl+V, waits wait_ms and presses the send key
// ("ctrl+enter" exactly: Ctrl+Enter; anything else: Enter). When the clipboard cannot be set no
// key is pressed (Ctrl+V would paste whatever was there before) and the result is false.
bool PasteAndSend(const std::wstring& text, const std::wstring& send_key, int wait_ms);
// The two halves of PasteAndSend, for a caller that checks the screen between them: the text
// put on the clipboard and Ctrl+V pressed (false, and no key pressed, when the clipboard could
// not be set), and the send key pressed.
bool PasteText(const std::wstring& text);
void PressSendKey(const std::wstring& send_key);
// Key-up for every modifier and every key the assistant presses, and every mouse button up.
void ReleaseAllInputs();
// Moves the cursor one pixel right and back: a probe that synthetic input is accepted.
bool NudgeCursor();
// Where the cursor is; false when that cannot be read.
bool CursorPosition(int* x, int* y);
// Puts the cursor there without clicking; false when it cannot be placed.
bool MoveCursorTo(int x, int y);

// How long the person at the desktop has been idle, in milliseconds: the system's last-input
// time less the assistant's own input. Every event these helpers make (clicks, keys, paste,
// cursor moves, ForceForeground's Alt) notes its tick, and the last-input time is read right
// before each of them too, so the person's input just before the assistant's is not hidden by
// it (PersonInputTracker). A large number when the person's input was never seen.
uint32_t UserIdleMs();
// The clock UserIdleMs counts on, in milliseconds (it wraps around).
uint32_t InputClockMs();
// A window the assistant's own click closed has gone: the desktop may report the window under
// the pointer changing as a move of the mouse (Wine does, as the window unmaps). Input stamped
// from since_tick until ahead_ms from now is taken for that, not for the person's - unless the
// pointer stands elsewhere than the assistant's own input left it, moved by the person's hand.
void ForgetPointerEchoes(uint32_t since_tick, uint32_t ahead_ms);

// Puts Unicode text on the clipboard: up to 6 attempts to open it, 40 ms apart.
bool SetClipboardText(const std::wstring& text);
// The clipboard's Unicode text; false when it cannot be opened or holds none.
bool GetClipboardText(std::wstring* text);

// One format of the clipboard's content, as bytes.
struct ClipboardFormat {
    uint32_t format = 0;
    std::vector<uint8_t> bytes;
};
using ClipboardContent = std::vector<ClipboardFormat>;

// How much of the clipboard a copy takes, and how long it waits for it.
struct ClipboardLimits {
    // The bytes a copy holds at most, all its formats together.
    size_t copy_bytes = 64u << 20;
    // How long one format's data may take to come: a program that puts a format on the
    // clipboard without its data is asked for it then, and may be slow or not answer at all.
    int format_wait_ms = 2000;
};

// Where the keeper's notes go (a level such as "warn", and the text).
using ClipboardLog = std::function<void(const std::wstring& level, const std::wstring& text)>;

// The clipboard is the person's at the desktop: what it held before the assistant's paste is put
// back once the paste is done, so that no reply stays on it and their next paste puts what they
// copied, not the assistant's words.
class ClipboardKeeper {
public:
    // Notes go to the log given, or to the program's log.
    explicit ClipboardKeeper(ClipboardLog log = nullptr, ClipboardLimits limits = ClipboardLimits());

    // A copy of what the clipboard holds now (every format it holds in plain memory: text,
    // copied files, pictures as device-independent bitmaps, ...; drawing handles are left out,
    // their pictures come along as bitmap formats), right before the assistant's text goes on
    // it. The clipboard is opened in up to 6 attempts, 40 ms apart; a format that would take
    // the copy past the limit's bytes is left out and logged. False, with nothing copied, when
    // the clipboard stayed held by another program, the program that owns its content does not
    // answer, a format's data did not come within the limit's wait (both logged), or the calling
    // thread was asked to stop: then nothing may replace what the clipboard holds, as it could
    // not be put back. Returns within the wait for each step of the copy, and at once on a stop.
    bool Save();
    // The assistant's text was put on the clipboard.
    void Placed(const std::wstring& text);
    // Puts the copy back (an empty clipboard when it could not be taken), but only while the
    // clipboard still holds the assistant's text: something copied since is the person's and
    // stays (content a program's window owns is never the assistant's, and is not read). Once;
    // later calls do nothing. A clipboard held by another program or a write that fails is tried
    // again, up to 3 rounds of attempts 300 ms apart; false, and logged, when none succeeded
    // (the assistant's text may still be on it).
    bool Restore();

private:
    ClipboardLog log_;
    ClipboardLimits limits_;
    bool saved_ = false;
    bool placed_ = false;
    ClipboardContent before_;
    std::wstring text_;
};

// Result of one attempt to put text on the clipboard.
enum class ClipboardAttempt {
    kBusy,    // could not be opened (another program holds it): worth another try
    kSet,     // the text is on the clipboard
    kFailed,  // opened, but the text could not be placed; the clipboard was closed empty
};

// Where synthetic input goes. The real one calls the system; tests install a recorder to check
// the exact events and waits without touching the desktop. An empty member keeps the real call.
struct InputBackend {
    std::function<bool(int x, int y)> set_cursor_pos;
    std::function<bool(int* x, int* y)> get_cursor_pos;
    std::function<void(uint32_t mouse_flags)> mouse;  // MOUSEEVENTF_* (no movement)
    std::function<void(uint16_t vk, bool up)> key;
    std::function<void(int ms)> sleep;
    // One attempt to put text on the clipboard (by default made of the calls below).
    std::function<ClipboardAttempt(const std::wstring& text)> try_set_clipboard;
    // The clipboard, one system call each; it is opened and closed on the same thread.
    std::function<bool()> open_clipboard;  // false: another program has it open
    std::function<void()> close_clipboard;
    std::function<bool()> clipboard_owned;  // a window owns what it holds
    // Whether the window that owns what it holds answers a message within ms (true when none
    // does, or it is one of the assistant's own): one that does not would not hand over data it
    // has yet to render either.
    std::function<bool(int ms)> clipboard_owner_answers;
    std::function<std::vector<uint32_t>()> clipboard_formats;
    // The size of a format's data, false when it has none. A program that put the format on the
    // clipboard without its data is asked for it now, and the call waits for its answer.
    std::function<bool(uint32_t format, size_t* size)> clipboard_size;
    // Copies a format's data (its size asked for before); false when it cannot be read.
    std::function<bool(uint32_t format, std::vector<uint8_t>* bytes)> clipboard_copy;
    // Empties the open clipboard and puts the content on it; false when a format could not be
    // placed.
    std::function<bool(const ClipboardContent& content)> replace_clipboard;
    // The system's last-input time (false when it cannot be read) and its clock, in ticks.
    std::function<bool(uint32_t* tick)> last_input;
    std::function<uint32_t()> tick;
};

// Installs a backend for its lifetime (tests), with a fresh memory of whose input was whose.
// Not nestable.
class ScopedInputBackend {
public:
    explicit ScopedInputBackend(const InputBackend& backend);
    ~ScopedInputBackend();
    ScopedInputBackend(const ScopedInputBackend&) = delete;
    ScopedInputBackend& operator=(const ScopedInputBackend&) = delete;
};

// The waits and single key events of the other window helpers go through the backend as well.
namespace input_detail {
void Wait(int ms);
void Key(uint16_t vk, bool up);
bool SetCursor(int x, int y);
void Mouse(uint32_t mouse_flags);
}  // namespace input_detail

// The virtual keys ReleaseAllInputs lets go of, in order (without the eight extra Ctrl key-ups).
extern const uint16_t kReleasedKeys[17];

}  // namespace lmj
