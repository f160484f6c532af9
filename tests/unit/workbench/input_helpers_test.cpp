#include "workbench/input_helpers.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "core/signal_event.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lmj {
namespace {

// Records every synthetic event and wait as text, e.g. "down 11", "up 56", "wait 20",
// "mouse 2", "cursor 5,6", "clipboard".
class Recorder {
public:
    explicit Recorder(std::vector<ClipboardAttempt> clipboard = {ClipboardAttempt::kSet}, bool cursor_ok = true)
        : clipboard_(clipboard), cursor_ok_(cursor_ok) {
        InputBackend b;
        b.set_cursor_pos = [this](int x, int y) {
            log.push_back("cursor " + std::to_string(x) + "," + std::to_string(y));
            return cursor_ok_;
        };
        b.get_cursor_pos = [this](int* x, int* y) {
            *x = 5;
            *y = 6;
            return cursor_ok_;
        };
        b.mouse = [this](uint32_t flags) { log.push_back("mouse " + std::to_string(flags)); };
        b.key = [this](uint16_t vk, bool up) { log.push_back((up ? "up " : "down ") + Hex(vk)); };
        b.sleep = [this](int ms) { log.push_back("wait " + std::to_string(ms)); };
        b.try_set_clipboard = [this](const std::wstring& text) {
            log.push_back("clipboard");
            clipboard_text = text;
            const ClipboardAttempt r = clipboard_.empty() ? ClipboardAttempt::kBusy : clipboard_.front();
            if (!clipboard_.empty() && clipboard_.size() > 1) clipboard_.erase(clipboard_.begin());
            return r;
        };
        scope_.reset(new ScopedInputBackend(b));
    }

    static std::string Hex(uint16_t vk) {
        char buf[8];
        snprintf(buf, sizeof(buf), "%02X", vk);
        return buf;
    }

    std::vector<std::string> log;
    std::wstring clipboard_text;

private:
    std::vector<ClipboardAttempt> clipboard_;
    bool cursor_ok_;
    std::unique_ptr<ScopedInputBackend> scope_;
};

using Events = std::vector<std::string>;

TEST(InputHelpers, LeftClickAtPlacesTheCursorThenClicksOnce) {
    Recorder rec;
    EXPECT_TRUE(LeftClickAt(864, 1004));
    const Events want = {"cursor 864,1004", "wait 50", "mouse 2", "wait 30", "mouse 4"};
    EXPECT_EQ(rec.log, want);
}

TEST(InputHelpers, LeftClickAtDoesNotClickWhereTheCursorHappensToBe) {
    Recorder rec({ClipboardAttempt::kSet}, /*cursor_ok=*/false);
    EXPECT_FALSE(LeftClickAt(10, 20));
    const Events want = {"cursor 10,20"};
    EXPECT_EQ(rec.log, want);
}

TEST(InputHelpers, PressKeyChordReleasesInReverseOrder) {
    Recorder rec;
    PressKeyChord({VK_CONTROL, 'A'});
    const Events want = {"down 11", "wait 20", "down 41", "wait 20", "up 41", "wait 20", "up 11", "wait 20"};
    EXPECT_EQ(rec.log, want);
}

TEST(InputHelpers, PasteAndSendPressesTheConfiguredSendKey) {
    const Events paste = {"clipboard", "wait 60", "down 11", "wait 20", "down 56", "wait 20",
                          "up 56",     "wait 20", "up 11",   "wait 20", "wait 250"};
    const Events enter = {"down 0D", "wait 20", "up 0D", "wait 50"};
    const Events ctrl_enter = {"down 11", "wait 20", "down 0D", "wait 20", "up 0D", "wait 20", "up 11", "wait 20"};
    static const struct {
        const wchar_t* send_key;
        bool ctrl;
    } cases[] = {
        {L"enter", false}, {L"ctrl+enter", true}, {L"CTRL+ENTER", false}, {L"", false}, {L"ctrl+enter ", false}};
    for (const auto& c : cases) {
        Recorder rec;
        EXPECT_TRUE(PasteAndSend(L"亲，在的", c.send_key, 250));
        Events want = paste;
        const Events& tail = c.ctrl ? ctrl_enter : enter;
        want.insert(want.end(), tail.begin(), tail.end());
        EXPECT_EQ(rec.log, want) << std::string(c.send_key, c.send_key + wcslen(c.send_key));
        EXPECT_EQ(rec.clipboard_text, L"亲，在的");
    }
}

TEST(InputHelpers, PasteAndSendRetriesABusyClipboardSixTimes) {
    Recorder rec({ClipboardAttempt::kBusy, ClipboardAttempt::kBusy, ClipboardAttempt::kSet});
    EXPECT_TRUE(PasteAndSend(L"x", L"enter", 250));
    const Events head = {"clipboard", "wait 40", "clipboard", "wait 40", "clipboard", "wait 60", "down 11"};
    EXPECT_EQ(Events(rec.log.begin(), rec.log.begin() + head.size()), head);
}

TEST(InputHelpers, PasteAndSendPressesNothingWithoutTheText) {
    // Pasting whatever the clipboard held before would send it to the buyer.
    static const struct {
        const char* name;
        std::vector<ClipboardAttempt> attempts;
        size_t tries;
    } cases[] = {
        {"clipboard held by another program", {ClipboardAttempt::kBusy}, 6},
        {"clipboard refused the text", {ClipboardAttempt::kFailed}, 1},
    };
    for (const auto& c : cases) {
        Recorder rec(c.attempts);
        EXPECT_FALSE(PasteAndSend(L"回复", L"enter", 250)) << c.name;
        Events want;
        for (size_t i = 0; i < c.tries; ++i) {
            want.push_back("clipboard");
            if (c.attempts[0] == ClipboardAttempt::kBusy) want.push_back("wait 40");
        }
        EXPECT_EQ(rec.log, want) << c.name;
    }
}

TEST(InputHelpers, ReleaseAllInputsOnlyReleases) {
    Recorder rec;
    ReleaseAllInputs();
    const Events want = {"up 11", "up A2", "up A3", "up 12",   "up A4",    "up A5",    "up 10",
                         "up A0", "up A1", "up 5B", "up 5C",   "up 0D",    "up 56",    "up 43",
                         "up 41", "up 1B", "up 09", "mouse 4", "mouse 16", "mouse 64", "up 11",
                         "up 11", "up 11", "up 11", "up 11",   "up 11",    "up 11",    "up 11"};
    EXPECT_EQ(rec.log, want);
}

TEST(InputHelpers, NudgeCursorMovesRightAndBack) {
    {
        Recorder rec;
        EXPECT_TRUE(NudgeCursor());
        const Events want = {"cursor 6,6", "cursor 5,6"};
        EXPECT_EQ(rec.log, want);
    }
    {
        Recorder rec({ClipboardAttempt::kSet}, /*cursor_ok=*/false);
        EXPECT_FALSE(NudgeCursor());
        EXPECT_TRUE(rec.log.empty());
    }
}

// A clipboard in memory: what the helpers read, write and set, and the person's copy. Another
// program may keep it open for a number of attempts, a format may be one whose program does not
// answer (its data comes only once released), and writes may fail.
class FakeClipboard {
public:
    FakeClipboard() {
        InputBackend b;
        b.sleep = [](int) {};
        b.open_clipboard = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            ++open_calls;
            if (busy > 0) {
                --busy;
                return false;
            }
            ++opens;
            return true;
        };
        b.close_clipboard = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            ++closes;
        };
        b.clipboard_owned = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            return owned;
        };
        b.clipboard_owner_answers = [this](int) {
            std::lock_guard<std::mutex> lock(mutex);
            return owner_answers;
        };
        b.clipboard_formats = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            std::vector<uint32_t> formats;
            for (const ClipboardFormat& f : content) formats.push_back(f.format);
            return formats;
        };
        b.clipboard_size = [this](uint32_t format, size_t* size) {
            if (format == silent_format) {
                asked.Set();
                if (!released.Wait(10000)) return false;
            }
            std::lock_guard<std::mutex> lock(mutex);
            for (const ClipboardFormat& f : content) {
                if (f.format != format) continue;
                *size = f.bytes.size();
                return true;
            }
            return false;
        };
        b.clipboard_copy = [this](uint32_t format, std::vector<uint8_t>* bytes) {
            std::lock_guard<std::mutex> lock(mutex);
            for (const ClipboardFormat& f : content) {
                if (f.format != format) continue;
                *bytes = f.bytes;
                copied_bytes += f.bytes.size();
                return true;
            }
            return false;
        };
        b.replace_clipboard = [this](const ClipboardContent& in) {
            std::lock_guard<std::mutex> lock(mutex);
            ++writes;
            if (failing_writes > 0) {
                --failing_writes;
                content.clear();
                return false;
            }
            content = in;
            owned = false;
            return true;
        };
        scope_.reset(new ScopedInputBackend(b));
    }
    ~FakeClipboard() {
        // A format held back comes now, and a reader left waiting for it closes the clipboard
        // before the clipboard goes.
        released.Set();
        EXPECT_TRUE(ClosedAsOftenAsOpened(10000));
    }
    // Waits at most ms until every open was closed again.
    bool ClosedAsOftenAsOpened(int ms) {
        for (int waited = 0;; waited += 10) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (closes == opens) return true;
            }
            if (waited >= ms) return false;
            Sleep(10);
        }
    }
    static ClipboardContent Text(const std::wstring& text) {
        ClipboardFormat f;
        f.format = CF_UNICODETEXT;
        const wchar_t* p = text.c_str();
        f.bytes.assign(reinterpret_cast<const uint8_t*>(p), reinterpret_cast<const uint8_t*>(p + text.size() + 1));
        return {f};
    }

    std::mutex mutex;
    ClipboardContent content;
    bool owned = false;          // a program's window owns the content
    bool owner_answers = true;   // that window answers messages
    int busy = 0;                // the next attempts to open it that fail
    int failing_writes = 0;      // the next writes that fail (and leave it empty)
    uint32_t silent_format = 0;  // its data comes only once released
    SignalEvent asked;           // the silent format was asked for
    SignalEvent released;
    int open_calls = 0;
    int opens = 0;
    int closes = 0;
    int writes = 0;
    size_t copied_bytes = 0;

private:
    std::unique_ptr<ScopedInputBackend> scope_;
};

TEST(ClipboardKeeper, WhatThePersonHadComesBackUnlessTheyCopiedSomethingSince) {
    ClipboardFormat picture;
    picture.format = CF_DIB;
    picture.bytes = {1, 2, 3, 4};
    ClipboardContent order = FakeClipboard::Text(L"订单号 2024061812345");
    order.push_back(picture);
    static const struct {
        const char* name;
        bool had_order;         // the clipboard held the order number (text and picture)
        bool readable_before;   // it could be read right before the paste
        const wchar_t* copied;  // copied by the person after the paste (null: nothing)
        const wchar_t* expect;  // the clipboard's text at the end (null: empty)
    } cases[] = {
        {"the order number comes back", true, true, nullptr, L"订单号 2024061812345"},
        {"an empty clipboard is empty again", false, true, nullptr, nullptr},
        {"copied since: theirs stays", true, true, L"新的地址：杭州市", L"新的地址：杭州市"},
        {"not readable before: at least the reply goes", true, false, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        FakeClipboard clipboard;
        if (c.had_order) clipboard.content = order;
        clipboard.busy = c.readable_before ? 0 : 1000;
        ClipboardKeeper keeper;
        keeper.Save();
        clipboard.busy = 0;
        ASSERT_TRUE(PasteText(L"亲，今天下单明天发")) << c.name;
        keeper.Placed(L"亲，今天下单明天发");
        if (c.copied) clipboard.content = FakeClipboard::Text(c.copied);
        EXPECT_TRUE(keeper.Restore()) << c.name;
        const ClipboardContent want = c.expect ? FakeClipboard::Text(c.expect) : ClipboardContent();
        if (c.expect && c.had_order && !c.copied) {
            EXPECT_EQ(clipboard.content.size(), 2u) << c.name << ": every format comes back";
            EXPECT_EQ(clipboard.content[1].bytes, picture.bytes) << c.name;
        }
        ASSERT_FALSE(clipboard.content.size() < want.size()) << c.name;
        for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(clipboard.content[i].bytes, want[i].bytes) << c.name;
        if (!c.expect) {
            EXPECT_TRUE(clipboard.content.empty()) << c.name;
        }
        // Once: a second restore changes nothing.
        const int writes = clipboard.writes;
        EXPECT_TRUE(keeper.Restore()) << c.name;
        EXPECT_EQ(clipboard.writes, writes) << c.name;
    }
}

TEST(ClipboardKeeper, NothingPlacedNothingTouched) {
    FakeClipboard clipboard;
    clipboard.content = FakeClipboard::Text(L"订单号 2024061812345");
    ClipboardKeeper keeper;
    keeper.Save();
    // The paste never happened (the clipboard refused the text): the keeper leaves it alone.
    EXPECT_TRUE(keeper.Restore());
    EXPECT_EQ(clipboard.writes, 0);
}

// What the keeper logs, one "level text" line each.
struct KeeperLog {
    ClipboardLog sink() {
        return [this](const std::wstring& level, const std::wstring& text) { lines.push_back(level + L" " + text); };
    }
    // The lines that mention the text.
    int Mentions(const std::wstring& text) const {
        int n = 0;
        for (const std::wstring& l : lines) n += l.find(text) != std::wstring::npos;
        return n;
    }
    std::vector<std::wstring> lines;
};

std::string Narrow(const std::vector<std::wstring>& lines) {
    std::string out;
    for (const std::wstring& l : lines) out += "\n  " + std::string(l.begin(), l.end());
    return out;
}

ClipboardFormat Registered(const wchar_t* name, size_t size) {
    ClipboardFormat f;
    f.format = RegisterClipboardFormatW(name);
    f.bytes.assign(size, 0x5A);
    return f;
}

const wchar_t kReply[] = L"亲，今天下单明天发";

// A program may hold the clipboard for a moment: the copy is taken once it lets go, within the
// paste's own attempts; a clipboard that stays held is not copied, and then nothing may replace
// what it holds (the caller keeps the reply a draft).
TEST(ClipboardKeeper, OpensABusyClipboardWithRetries) {
    static const struct {
        const char* name;
        int busy;  // attempts to open it that fail
        bool saved;
    } cases[] = {
        {"free", 0, true},          {"held for one attempt", 1, true}, {"held for five", 5, true},
        {"held for six", 6, false}, {"held throughout", 1000, false},
    };
    for (const auto& c : cases) {
        FakeClipboard clipboard;
        clipboard.content = FakeClipboard::Text(L"订单号 2024061812345");
        clipboard.busy = c.busy;
        ClipboardKeeper keeper;
        EXPECT_EQ(keeper.Save(), c.saved) << c.name;
        clipboard.busy = 0;
        if (!c.saved) {
            EXPECT_EQ(clipboard.writes, 0) << c.name;
            continue;
        }
        ASSERT_TRUE(PasteText(kReply)) << c.name;
        keeper.Placed(kReply);
        EXPECT_TRUE(keeper.Restore()) << c.name;
        ASSERT_EQ(clipboard.content.size(), 1u) << c.name;
        EXPECT_EQ(clipboard.content[0].bytes, FakeClipboard::Text(L"订单号 2024061812345")[0].bytes) << c.name;
    }
}

// Each format's size is looked at before it is copied: one that would take the copy past the
// limit is left out (and logged), the ones after it that still fit are kept, and no more than
// the limit is ever copied.
TEST(ClipboardKeeper, KeepsTheFormatsThatFitTheLimit) {
    ClipboardLimits limits;
    limits.copy_bytes = 100;
    static const struct {
        const char* name;
        std::vector<size_t> sizes;  // of the formats "PNG", "HTML Format", "Rich Text Format"
        std::vector<bool> kept;
    } cases[] = {
        {"all three fit", {40, 30, 30}, {true, true, true}},
        {"three big formats: the ones that fit", {60, 50, 30}, {true, false, true}},
        {"the first alone is too big", {150, 20, 70}, {false, true, true}},
        {"none fits", {101, 120, 500}, {false, false, false}},
    };
    const wchar_t* names[] = {L"PNG", L"HTML Format", L"Rich Text Format"};
    for (const auto& c : cases) {
        FakeClipboard clipboard;
        for (size_t i = 0; i < 3; ++i) clipboard.content.push_back(Registered(names[i], c.sizes[i]));
        const ClipboardContent before = clipboard.content;
        KeeperLog log;
        ClipboardKeeper keeper(log.sink(), limits);
        EXPECT_TRUE(keeper.Save()) << c.name;
        EXPECT_LE(clipboard.copied_bytes, limits.copy_bytes) << c.name;
        ASSERT_TRUE(PasteText(kReply)) << c.name;
        keeper.Placed(kReply);
        EXPECT_TRUE(keeper.Restore()) << c.name;
        ClipboardContent want;
        for (size_t i = 0; i < 3; ++i) {
            if (c.kept[i]) want.push_back(before[i]);
            EXPECT_EQ(log.Mentions(names[i]), c.kept[i] ? 0 : 1) << c.name << ": " << i << Narrow(log.lines);
        }
        ASSERT_EQ(clipboard.content.size(), want.size()) << c.name;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(clipboard.content[i].format, want[i].format) << c.name;
            EXPECT_EQ(clipboard.content[i].bytes, want[i].bytes) << c.name;
        }
    }
}

// A program that put a format on the clipboard without its data and does not answer when asked
// for it: the copy gives up on it after the wait (or at once on a stop) and says so; the
// clipboard is not copied, so it is left as it is. The reader asking for it closes the
// clipboard as soon as the program answers, and no second reader asks meanwhile.
TEST(ClipboardKeeper, AFormatThatDoesNotComeIsNotWaitedFor) {
    static const struct {
        const char* name;
        bool stop;  // a stop comes while it waits (the wait itself would last a minute)
    } cases[] = {
        {"given up after the wait", false},
        {"given up on a stop", true},
    };
    for (const auto& c : cases) {
        FakeClipboard clipboard;
        clipboard.content = FakeClipboard::Text(L"订单号 2024061812345");
        clipboard.content.push_back(Registered(L"HTML Format", 10));
        clipboard.content.push_back(Registered(L"Rich Text Format", 10));
        clipboard.silent_format = clipboard.content[1].format;
        ClipboardLimits limits;
        limits.format_wait_ms = c.stop ? 60000 : 100;
        SignalEvent stop;
        BindThreadStop(&stop);
        std::thread stopper([&] {
            if (c.stop && clipboard.asked.Wait(10000)) stop.Set();
        });
        KeeperLog log;
        ClipboardKeeper keeper(log.sink(), limits);
        EXPECT_FALSE(keeper.Save()) << c.name;
        stopper.join();
        BindThreadStop(nullptr);
        EXPECT_EQ(log.Mentions(L"HTML Format"), c.stop ? 0 : 1) << c.name << Narrow(log.lines);
        // The program has not answered yet: nobody asks it again.
        const int open_calls = clipboard.open_calls;
        KeeperLog again;
        EXPECT_FALSE(ClipboardKeeper(again.sink()).Save()) << c.name;
        EXPECT_EQ(clipboard.open_calls, open_calls) << c.name;
        EXPECT_EQ(again.lines.size(), 1u) << c.name;
        // It answers: the reader lets go of the clipboard, and the next copy is taken.
        clipboard.released.Set();
        EXPECT_TRUE(clipboard.ClosedAsOftenAsOpened(10000)) << c.name;
        EXPECT_TRUE(ClipboardKeeper(again.sink()).Save()) << c.name;
        EXPECT_EQ(clipboard.writes, 0) << c.name;
    }
}

// The program that owns the clipboard's content does not answer at all: none of its formats is
// asked for (one it has yet to render would not come), the clipboard is not held open, and it is
// not copied.
TEST(ClipboardKeeper, AClipboardWhoseProgramDoesNotAnswerIsNotRead) {
    FakeClipboard clipboard;
    clipboard.content = FakeClipboard::Text(L"订单号 2024061812345");
    clipboard.owned = true;
    clipboard.owner_answers = false;
    clipboard.silent_format = CF_UNICODETEXT;
    KeeperLog log;
    EXPECT_FALSE(ClipboardKeeper(log.sink()).Save());
    EXPECT_FALSE(clipboard.asked.IsSet());
    EXPECT_EQ(clipboard.open_calls, 0);
    EXPECT_EQ(log.Mentions(L"没有响应"), 1) << Narrow(log.lines);
    // Once it answers again, the copy is taken.
    clipboard.owner_answers = true;
    clipboard.silent_format = 0;
    EXPECT_TRUE(ClipboardKeeper(log.sink()).Save());
}

// What a program put on the clipboard since the paste is that program's: it is neither asked for
// (it may render its data only on demand) nor replaced.
TEST(ClipboardKeeper, WhatAProgramPutOnTheClipboardSinceIsNotAskedFor) {
    FakeClipboard clipboard;
    clipboard.content = FakeClipboard::Text(L"订单号 2024061812345");
    ClipboardKeeper keeper;
    ASSERT_TRUE(keeper.Save());
    ASSERT_TRUE(PasteText(kReply));
    keeper.Placed(kReply);
    const int writes = clipboard.writes;
    {
        std::lock_guard<std::mutex> lock(clipboard.mutex);
        clipboard.content = FakeClipboard::Text(kReply);  // the same words, copied in the workbench
        clipboard.owned = true;
        clipboard.silent_format = CF_UNICODETEXT;
    }
    EXPECT_TRUE(keeper.Restore());
    EXPECT_FALSE(clipboard.asked.IsSet());
    EXPECT_EQ(clipboard.writes, writes);
}

// A restore that cannot be made at once (the clipboard held by another program, a write that
// fails) is tried again; one that never succeeds says so.
TEST(ClipboardKeeper, ARestoreThatFailsIsRetriedAndLogged) {
    static const struct {
        const char* name;
        int busy;            // attempts to open it that fail, once the reply is on it
        int failing_writes;  // writes that fail
        bool restored;
    } cases[] = {
        {"restored at once", 0, 0, true},        {"held longer than one round of attempts", 8, 0, true},
        {"a write that fails once", 0, 1, true}, {"held throughout", 1000, 0, false},
        {"every write fails", 0, 1000, false},
    };
    for (const auto& c : cases) {
        FakeClipboard clipboard;
        clipboard.content = FakeClipboard::Text(L"订单号 2024061812345");
        KeeperLog log;
        ClipboardKeeper keeper(log.sink());
        ASSERT_TRUE(keeper.Save()) << c.name;
        ASSERT_TRUE(PasteText(kReply)) << c.name;
        keeper.Placed(kReply);
        clipboard.busy = c.busy;
        clipboard.failing_writes = c.failing_writes;
        EXPECT_EQ(keeper.Restore(), c.restored) << c.name;
        if (c.restored) {
            ASSERT_EQ(clipboard.content.size(), 1u) << c.name;
            EXPECT_EQ(clipboard.content[0].bytes, FakeClipboard::Text(L"订单号 2024061812345")[0].bytes) << c.name;
        }
        EXPECT_EQ(log.lines.size(), c.restored ? 0u : 1u) << c.name << Narrow(log.lines);
    }
}

// A desktop with a clock: every event the assistant sends moves the system's last-input time to
// that moment, as the system does; waits move the clock; person() is the merchant's own key.
class FakeDesktop {
public:
    FakeDesktop() {
        InputBackend b;
        b.set_cursor_pos = [this](int, int) { return Input(); };
        b.get_cursor_pos = [](int* x, int* y) {
            *x = 5;
            *y = 6;
            return true;
        };
        b.mouse = [this](uint32_t) { Input(); };
        b.key = [this](uint16_t, bool) { Input(); };
        b.sleep = [this](int ms) { now += static_cast<uint32_t>(ms); };
        b.try_set_clipboard = [](const std::wstring&) { return ClipboardAttempt::kSet; };
        b.last_input = [this](uint32_t* tick) {
            *tick = last_input;
            return true;
        };
        b.tick = [this] { return now; };
        scope_.reset(new ScopedInputBackend(b));
    }
    void person() { Input(); }

    uint32_t now = 0xFFFFF000u;  // close to the wrap of the clock
    uint32_t last_input = 0xFFFFF000u - 30000;

private:
    bool Input() {
        last_input = now;
        return true;
    }
    std::unique_ptr<ScopedInputBackend> scope_;
};

TEST(UserIdle, TheAssistantsOwnInputIsNotThePersons) {
    FakeDesktop desk;
    const uint32_t person = desk.last_input;
    EXPECT_EQ(UserIdleMs(), 30000u);
    // Every kind of input the helpers make, across the wrap of the clock.
    LeftClickAt(10, 20);
    PressKeyChord({VK_CONTROL, 'A'});
    PasteAndSend(L"亲，在的", L"enter", 250);
    NudgeCursor();
    ReleaseAllInputs();
    input_detail::Key(VK_MENU, false);
    input_detail::Key(VK_MENU, true);
    desk.now += 5000;
    EXPECT_LT(desk.now, person) << "the clock wrapped";
    EXPECT_EQ(UserIdleMs(), desk.now - person);
}

TEST(UserIdle, ThePersonsInputIsSeenBeforeAndAfterTheAssistants) {
    FakeDesktop desk;
    // A key of the merchant's a moment before the assistant's click: the click's events cover
    // it in the system's last-input time, but it was read right before them.
    desk.person();
    const uint32_t key = desk.now;
    desk.now += 10;
    LeftClickAt(10, 20);
    desk.now += 500;
    EXPECT_EQ(UserIdleMs(), desk.now - key);
    // And one after the assistant's input.
    desk.now += 300;
    desk.person();
    desk.now += 200;
    EXPECT_EQ(UserIdleMs(), 200u);
}

// Weeks without the person's input: the system's clock and last-input time wrap around every
// 49.7 days and their difference passes half of that after 24.9 days.
TEST(UserIdle, StaysRightAfterWeeksWithoutThePersonsInput) {
    const uint32_t day = 24u * 3600 * 1000;
    static const struct {
        const char* name;
        uint32_t idle;  // since the person's last input
        uint32_t now;
    } rows[] = {
        {"24.8 days", static_cast<uint32_t>(24.8 * day), 0xF0000000u},
        {"24.9 days", static_cast<uint32_t>(24.9 * day), 0xF0000000u},
        {"30 days", 30 * day, 0xF0000000u},
        {"30 days, the clock wrapped meanwhile", 30 * day, 0x10000000u},
        {"49 days", 49 * day, 0xF0000000u},
        {"49 days, the clock wrapped meanwhile", 49 * day, 0x10000000u},
    };
    for (const auto& r : rows) {
        FakeDesktop desk;
        desk.now = r.now;
        desk.last_input = r.now - r.idle;
        EXPECT_EQ(UserIdleMs(), r.idle) << r.name;
        // The assistant's own input does not make it shorter.
        LeftClickAt(10, 20);
        desk.now += 1000;
        EXPECT_EQ(UserIdleMs(), r.idle + 1000 + 80) << r.name << ": after the assistant's click";
        // The person's does.
        desk.person();
        desk.now += 300;
        EXPECT_EQ(UserIdleMs(), 300u) << r.name << ": after the person's key";
    }
}

// The relogin dialog the assistant clicked closes a while later; the desktop reports that as a
// move of the mouse. It is forgotten while the pointer stands where the assistant left it; a
// pointer that moved was the person's hand.
TEST(UserIdle, TheClosingOfAWindowTheAssistantClickedIsNotThePersons) {
    static const struct {
        const char* name;
        int click_x, click_y;  // the fake desktop's pointer stands at (5, 6)
        bool forgotten;
    } rows[] = {
        {"the pointer where the assistant left it", 5, 6, true},
        {"the pointer moved since", 10, 20, false},
    };
    for (const auto& r : rows) {
        FakeDesktop desk;
        const uint32_t before = desk.last_input;
        const uint32_t clicked = desk.now;
        LeftClickAt(r.click_x, r.click_y);
        desk.now += 2000;
        desk.person();  // the dialog's closing, as the desktop reports it
        desk.now += 100;
        ForgetPointerEchoes(clicked, 500);
        desk.now += 400;
        EXPECT_EQ(UserIdleMs(), r.forgotten ? desk.now - before : 500u) << r.name;
    }
}

}  // namespace
}  // namespace lmj
