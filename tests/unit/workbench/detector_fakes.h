// Fakes for the notification detectors and the relogin guard: a desktop with a clock, a few
// windows and pictures the test decides, and an OCR engine whose lines the test sets.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "workbench/desktop_seam.h"
#include "workbench/ocr_engine.h"

namespace lmj {
namespace fakes {

// Lines the scripted recogniser gives for every picture, until the test changes them.
struct OcrScript {
    // Recognize and ScriptedOcrEngine::Say both hold this lock, so the lines can be replaced from
    // one thread while another is recognising.
    std::mutex mutex;
    std::vector<std::wstring> lines;
    // Goes up by one for each Recognize, also when there are no lines to give; a test can tell
    // from it whether a picture was read at all.
    int calls = 0;
};

class ScriptedOcr : public OcrRecognizer {
public:
    explicit ScriptedOcr(std::shared_ptr<OcrScript> script) : script_(std::move(script)) {}
    // Succeeds whatever happens and leaves *error untouched.
    bool Create(std::wstring* language, std::wstring* error) override {
        *language = L"zh-Hans-CN-x-test";
        return true;
    }
    // The picture and the callback are ignored, so neither the pixels nor a request through the
    // callback changes the result.
    std::vector<OcrRawLine> Recognize(Bitmap picture, const std::function<bool()>&) override {
        std::lock_guard<std::mutex> lock(script_->mutex);
        ++script_->calls;
        std::vector<OcrRawLine> out;
        float y = 4;
        for (const std::wstring& text : script_->lines) {
            // The width follows the number of wchar_t units: a third line of 4 units lands at y =
            // 4 + 2 * 30 = 64 and is 4 * 20 = 80 wide.
            out.push_back({text, {{10, y, 20.0f * static_cast<float>(text.size()), 20}}});
            y += 30;
        }
        return out;
    }

private:
    std::shared_ptr<OcrScript> script_;
};

// An OCR engine whose every line is the script's: line i at (10, 4 + 30 i), 20 px per unit wide
// and 20 px high.
struct ScriptedOcrEngine {
    std::shared_ptr<OcrScript> script = std::make_shared<OcrScript>();
    // Must stay below script, because members are initialised in order and this lambda copies that
    // pointer. Each recogniser made shares the one script, so a later Say reaches recognisers that
    // already exist.
    OcrEngine engine{[s = script] { return std::unique_ptr<OcrRecognizer>(new ScriptedOcr(s)); }};

    ScriptedOcrEngine() { engine.Start(); }
    ~ScriptedOcrEngine() { engine.Stop(); }
    void Say(std::vector<std::wstring> lines) {
        // Replaces the whole list; lines from an earlier Say are gone.
        std::lock_guard<std::mutex> lock(script->mutex);
        script->lines = std::move(lines);
    }
};

// The number serves only as an identity to compare; no real window stands behind it.
inline HWND FakeHandle(uintptr_t value) { return reinterpret_cast<HWND>(value); }

inline Bitmap Solid(int w, int h, uint8_t grey) {
    Bitmap b;
    b.width = w;
    b.height = h;
    // All four bytes of a pixel get the grey value, the fourth included, whereas Fill sets that
    // one to 0xFF. The cast comes first so that the product is computed in size_t, not int.
    b.pixels.assign(static_cast<size_t>(w) * h * 4, grey);
    return b;
}

// Clips at the right and bottom edges only, so x0 and y0 must not be negative. On a picture 100
// wide, x0 = 90 with w = 20 paints columns 90 to 99.
inline void Fill(Bitmap* b, int x0, int y0, int w, int h, uint8_t r, uint8_t g, uint8_t bl) {
    for (int y = y0; y < y0 + h && y < b->height; ++y)
        for (int x = x0; x < x0 + w && x < b->width; ++x) {
            // Rows follow each other without padding, four bytes a pixel in the order blue, green,
            // red, alpha: with width 100, pixel (3, 2) starts at byte (2 * 100 + 3) * 4 = 812.
            uint8_t* p = b->pixels.data() + (static_cast<size_t>(y) * b->width + x) * 4;
            p[0] = bl;
            p[1] = g;
            p[2] = r;
            p[3] = 0xFF;
        }
}

// A desktop whose windows, pictures and clock the test sets. Captures of a rectangle give the
// picture registered for exactly that rectangle, else `default_picture` (empty: failure).
struct FakeDesktop {
    struct Window {
        HWND hwnd;
        std::wstring class_name;
        std::wstring title;
        RECT rect;
        uint32_t pid;
    };

    // Stands still unless the test moves it: the seam's sleep only records the wait, so a test
    // that needs time to pass advances this in on_sleep.
    double now = 1000;
    std::vector<Window> windows;  // in enumeration order
    std::map<std::tuple<int, int, int, int>, Bitmap> pictures;
    bool captures_fail = false;
    bool find_throws = false;
    std::vector<ScreenRect> captured;
    std::vector<std::pair<std::wstring, std::wstring>> logs;  // level, text
    // Holds only clicks that went through; with click_ok false nothing is recorded and on_click
    // does not run.
    std::vector<std::pair<int, int>> clicks;
    bool click_ok = true;
    std::vector<int> sleeps;
    bool privilege_ok = true;
    std::wstring privilege_detail = L"助手 MEDIUM，工作台 HIGH";
    std::function<void()> on_click;  // runs after a click (a dialog may close)
    std::function<void(int ms)> on_sleep;

    void SetPicture(const ScreenRect& r, Bitmap b) { pictures[std::make_tuple(r.x, r.y, r.w, r.h)] = std::move(b); }
    void AddWindow(uintptr_t hwnd, const std::wstring& cls, const std::wstring& title, int left, int top, int w, int h,
                   uint32_t pid) {
        // Takes a size but stores edges: left 100 with w 300 gives right 400.
        windows.push_back({FakeHandle(hwnd), cls, title, {left, top, left + w, top + h}, pid});
    }
    void RemoveWindow(uintptr_t hwnd) {
        for (size_t i = 0; i < windows.size(); ++i)
            if (windows[i].hwnd == FakeHandle(hwnd)) {
                // Erasing shifts the later windows, so the loop ends here; their order is kept,
                // and an unknown handle changes nothing.
                windows.erase(windows.begin() + static_cast<long>(i));
                return;
            }
    }
    // Counts entries, not occurrences, and searches the text but not the level.
    int CountLogs(const std::wstring& needle) const {
        int n = 0;
        for (const auto& l : logs)
            if (l.second.find(needle) != std::wstring::npos) ++n;
        return n;
    }

    // The functions capture this and read the fields at each call, so changes made after Seam()
    // take effect. The desktop must outlive the seam and stay at its address.
    DesktopSeam Seam() {
        DesktopSeam s;
        s.screen_size = [](int* w, int* h) {
            *w = 1920;
            *h = 1080;
        };
        s.find_window_by_class = [this](const std::wstring& cls, RECT* rect) -> HWND {
            if (find_throws) throw std::runtime_error("boom");
            // The first match in list order wins, so with two windows of one class the order of
            // AddWindow decides.
            for (const Window& w : windows)
                if (w.class_name == cls) {
                    if (rect) *rect = w.rect;
                    return w.hwnd;
                }
            return nullptr;
        };
        // The flag is ignored: the full list comes back either way.
        s.list_windows = [this](bool) {
            std::vector<WindowInfo> out;
            for (const Window& w : windows) {
                WindowInfo info;
                info.hwnd = w.hwnd;
                info.class_name = w.class_name;
                info.title = w.title;
                info.rect = w.rect;
                info.pid = w.pid;
                out.push_back(info);
            }
            return out;
        };
        s.window_pid = [this](HWND hwnd) -> uint32_t {
            for (const Window& w : windows)
                if (w.hwnd == hwnd) return w.pid;
            // Also the answer for a window that RemoveWindow has taken away.
            return 0;
        };
        s.capture = [this](const ScreenRect& r, std::wstring* error) {
            // Recorded before the lookup, so failed captures are listed too.
            captured.push_back(r);
            const auto it = pictures.find(std::make_tuple(r.x, r.y, r.w, r.h));
            // There is no fallback picture: a rectangle that was not registered fails just as
            // captures_fail does. One registered as 100 by 50 is not found for 100 by 51.
            if (captures_fail || it == pictures.end()) {
                if (error) *error = L"截图失败（测试）";
                return Bitmap();
            }
            return it->second;
        };
        s.check_input_privilege = [this](HWND, std::wstring* detail) {
            // The detail is written only on a refusal; on success the caller's string keeps what
            // it held.
            if (!privilege_ok && detail) *detail = privilege_detail;
            return privilege_ok;
        };
        s.bring_to_front = [](HWND) {};
        s.click_at = [this](int x, int y) {
            if (!click_ok) return false;
            clicks.emplace_back(x, y);
            // Runs inside click_at, after the click is recorded, so windows it removes are already
            // gone when the caller gets its result.
            if (on_click) on_click();
            return true;
        };
        s.sleep = [this](int ms) {
            sleeps.push_back(ms);
            if (on_sleep) on_sleep(ms);
        };
        s.now = [this] { return now; };
        s.log = [this](const std::wstring& level, const std::wstring& text) { logs.emplace_back(level, text); };
        return s;
    }
};

}  // namespace fakes
}  // namespace lmj
