// The product's OCR path end to end under Wine: text shown on the screen (by the workbench
// simulator, or by a small canvas window for layouts the simulator never shows), captured, and
// read by OcrEngine through Windows.Media.Ocr, which the test prefix serves with the OCR
// stand-in (tests/ocr_standin) and the native Tesseract service (tools/ocr_service).

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/handle_count.h"
#include "common/message_pump.h"
#include "sim/workbench_sim_client.h"
#include "sim/workbench_sim_protocol.h"
#include "workbench/bitmap.h"
#include "workbench/ocr_engine.h"

namespace lmj {
namespace {

// The canvas covers the workbench's chat area and draws like it.
constexpr int kAreaX = sim::kChatRegion.x;
constexpr int kAreaY = sim::kChatRegion.y;
constexpr int kAreaW = sim::kChatRegion.w;
constexpr int kAreaH = sim::kChatRegion.h;
constexpr ScreenRect kChatArea{kAreaX, kAreaY, kAreaW, kAreaH};
constexpr COLORREF kAreaColour = RGB(244, 245, 247);
constexpr COLORREF kBuyerBubble = RGB(255, 255, 255);
constexpr COLORREF kSellerBubble = RGB(220, 235, 255);
constexpr COLORREF kTextColour = RGB(34, 34, 34);

const wchar_t kStandinKey[] = L"Software\\Microsoft\\WindowsRuntime\\ActivatableClassId\\Windows.Media.Ocr.OcrEngine";

// One text drawn in a bubble, its origin in the area's pixels.
struct Drawn {
    std::wstring text;
    int x;
    int y;
    COLORREF bubble;
};

// A borderless window over the chat area that paints bubbles of text like the workbench.
class ChatCanvas {
public:
    ChatCanvas() {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"LmjOcrLiveCanvas";
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        RegisterClassW(&wc);
        font_ =
            CreateFontW(-sim::kChatFontPx, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Microsoft YaHei");
        hwnd_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"ocr live canvas",
                                WS_POPUP | WS_VISIBLE, kAreaX, kAreaY, kAreaW, kAreaH, nullptr, nullptr, wc.hInstance,
                                this);
    }
    ~ChatCanvas() {
        if (hwnd_) {
            // Destroying a visible window waits about 2 s for the X server under Wine without a
            // window manager; dropping the visible style first skips that wait.
            SetWindowLongPtrW(hwnd_, GWL_STYLE, WS_POPUP);
            DestroyWindow(hwnd_);
        }
        DeleteObject(font_);
    }
    bool ok() const { return hwnd_ != nullptr; }

    // Shows the texts and gives, for each, the rectangle of its text cell in area pixels.
    std::vector<RECT> Show(const std::vector<Drawn>& items) {
        items_ = items;
        std::vector<RECT> cells;
        HDC dc = GetDC(hwnd_);
        HGDIOBJ old = SelectObject(dc, font_);
        for (const Drawn& d : items_) {
            SIZE size = {};
            GetTextExtentPoint32W(dc, d.text.c_str(), static_cast<int>(d.text.size()), &size);
            cells.push_back(RECT{d.x, d.y, d.x + size.cx, d.y + size.cy});
        }
        SelectObject(dc, old);
        ReleaseDC(hwnd_, dc);
        cells_ = cells;
        InvalidateRect(hwnd_, nullptr, TRUE);
        UpdateWindow(hwnd_);
        Pump(150);
        return cells;
    }

    static void Pump(int ms) { testing_util::PumpMessagesFor(ms); }

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_NCCREATE) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
        }
        auto* self = reinterpret_cast<ChatCanvas*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (msg == WM_ERASEBKGND) return 1;
        if (msg == WM_PAINT && self) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            self->Paint(dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

    void Paint(HDC dc) {
        RECT all = {0, 0, kAreaW, kAreaH};
        HBRUSH back = CreateSolidBrush(kAreaColour);
        FillRect(dc, &all, back);
        DeleteObject(back);
        HGDIOBJ old = SelectObject(dc, font_);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, kTextColour);
        for (size_t i = 0; i < items_.size() && i < cells_.size(); ++i) {
            RECT bubble = cells_[i];
            InflateRect(&bubble, 10, 7);
            HBRUSH b = CreateSolidBrush(items_[i].bubble);
            HGDIOBJ old_brush = SelectObject(dc, b);
            HGDIOBJ old_pen = SelectObject(dc, GetStockObject(NULL_PEN));
            RoundRect(dc, bubble.left, bubble.top, bubble.right, bubble.bottom, 8, 8);
            SelectObject(dc, old_pen);
            SelectObject(dc, old_brush);
            DeleteObject(b);
            TextOutW(dc, items_[i].x, items_[i].y, items_[i].text.c_str(), static_cast<int>(items_[i].text.size()));
        }
        SelectObject(dc, old);
    }

    HWND hwnd_ = nullptr;
    HFONT font_ = nullptr;
    std::vector<Drawn> items_;
    std::vector<RECT> cells_;
};

// The box of the dark (text) pixels inside a cell of the captured area.
RECT InkBox(const Bitmap& shot, const RECT& cell) {
    RECT ink = {cell.right, cell.bottom, cell.left, cell.top};
    for (int y = std::max<LONG>(0, cell.top - 3); y < std::min<LONG>(shot.height, cell.bottom + 3); ++y) {
        for (int x = std::max<LONG>(0, cell.left - 3); x < std::min<LONG>(shot.width, cell.right + 3); ++x) {
            if (Bitmap::GreyAt(shot, x, y) < 160) {
                ink.left = std::min<LONG>(ink.left, x);
                ink.top = std::min<LONG>(ink.top, y);
                ink.right = std::max<LONG>(ink.right, x + 1);
                ink.bottom = std::max<LONG>(ink.bottom, y + 1);
            }
        }
    }
    return ink;
}

// Text as compared: no blanks, and full-width ASCII forms (，？！：) as their ASCII twins, since
// recognisers report either width.
std::wstring Comparable(const std::wstring& s) {
    std::wstring out;
    for (wchar_t c : s) {
        if (c == L' ' || c == L'\t') continue;
        if (c >= 0xFF01 && c <= 0xFF5E) c = static_cast<wchar_t>(c - 0xFEE0);
        out += c;
    }
    return out;
}

size_t EditDistance(const std::wstring& a, const std::wstring& b) {
    std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        }
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

std::string Utf8(const std::wstring& w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

std::string Describe(const std::vector<OcrLine>& lines) {
    std::string out;
    for (const OcrLine& l : lines) {
        out += "\n  " + std::to_string(l.x) + "," + std::to_string(l.y) + " " + std::to_string(l.w) + "x" +
               std::to_string(l.h) + " \"" + Utf8(l.text) + "\"";
    }
    return out;
}

// Typical buyer messages: greetings, stock, delivery, price, order numbers.
const wchar_t* const kBuyerMessages[] = {
    L"你好，在吗？",
    L"这款还有货吗",
    L"请问什么时候发货？",
    L"订单号2024061812345678怎么还没发货",
    L"能便宜一点吗？",
    L"包邮吗？发顺丰可以吗",
    L"我想要蓝色的，XL码还有吗",
    L"快递到哪里了，三天了还没收到",
    L"可以开发票吗？",
    L"这个价格是含税的吗",
    L"买两件有优惠吗？",
    L"收到的东西有破损，怎么处理",
    L"退货地址发我一下",
    L"订单58210093可以改地址吗",
    L"今天下单明天能到上海吗",
    L"尺码偏大还是偏小？",
    L"身高170体重65穿什么码",
    L"优惠券怎么用不了",
    L"谢谢，已经收到了，很满意",
    L"帮我备注一下周末送货",
    L"现在下单多少钱？原价299吗",
    L"有没有赠品？",
    L"麻烦尽快发货，谢谢！",
    L"物流单号是SF1234567890吗",
};

class OcrLiveTest : public ::testing::Test {
protected:
    void SetUp() override { SetEnvironmentVariableW(L"LMJ_OCR_STANDIN_PROFILE", nullptr); }
};

// Starts an engine at the shipped default scale or explains why the stand-in is missing.
void StartEngine(OcrEngine* ocr) {
    ocr->scale = 2.0;
    std::wstring error;
    ASSERT_TRUE(ocr->Start(&error)) << "OCR did not start: " << Utf8(error)
                                    << " (is the OCR stand-in registered in the prefix? ./dev.sh test does it)";
}

// Where the simulator draws the text of the k-th newest one-line buyer message, as a cell in
// the chat capture's pixels (newest at the bottom; each bubble padded and spaced as it says).
RECT SimBuyerTextCell(int k) {
    const int bubble_h = sim::kLineHeight + 2 * sim::kBubblePadY;
    const int top = sim::kBubbleAreaBottom - bubble_h - k * (bubble_h + sim::kBubbleGap) + sim::kBubblePadY;
    const int left = sim::kBuyerTextLeft - sim::kChatRegion.x;
    return RECT{left, top - sim::kChatRegion.y, left + sim::kMaxTextWidth, top - sim::kChatRegion.y + sim::kLineHeight};
}

TEST_F(OcrLiveTest, BuyerMessagesInTheSimulatorAreReadWithTheirBoxes) {
    OcrEngine ocr;
    StartEngine(&ocr);
    EXPECT_EQ(L"zh-Hans-CN-x-tesseract", ocr.language);
    sim::WorkbenchSimClient workbench;
    ASSERT_TRUE(workbench.Start(L"--empty")) << Utf8(workbench.error());

    const size_t total = sizeof(kBuyerMessages) / sizeof(kBuyerMessages[0]);
    const size_t per_screen = 6;  // one-line bubbles that fit the chat area
    size_t chars = 0;
    size_t errors = 0;
    for (size_t first = 0; first < total; first += per_screen) {
        const size_t count = std::min(total, first + per_screen) - first;
        const std::wstring conv = L"t" + std::to_wstring(first);
        std::wstring commands = L"conv " + conv + L" 胡*** 棠溪家居生活专营店\n";
        for (size_t i = 0; i < count; ++i) commands += L"buyer " + conv + L" " + kBuyerMessages[first + i] + L"\n";
        commands += L"open " + conv;
        ASSERT_TRUE(workbench.Command(commands));
        ChatCanvas::Pump(100);
        Bitmap shot = CaptureRegion(kChatArea);
        ASSERT_TRUE(shot.IsValid());
        std::vector<OcrLine> lines = ocr.Recognize(shot, 0);
        std::vector<bool> used(lines.size(), false);
        for (size_t i = 0; i < count; ++i) {
            const std::wstring& drawn = kBuyerMessages[first + i];
            RECT ink = InkBox(shot, SimBuyerTextCell(static_cast<int>(count - 1 - i)));
            ASSERT_LT(ink.left, ink.right) << Utf8(drawn) << " is not on the screen";
            std::wstring expected = Comparable(drawn);
            std::wstring read;
            const OcrLine* match = nullptr;
            for (size_t j = 0; j < lines.size(); ++j) {
                int centre = lines[j].y + lines[j].h / 2;
                if (centre >= ink.top && centre < ink.bottom) {
                    used[j] = true;
                    read += Comparable(lines[j].text);
                    if (!match) match = &lines[j];
                }
            }
            size_t distance = EditDistance(expected, read);
            chars += expected.size();
            errors += distance;
            if (distance) std::printf("  drawn \"%s\" read \"%s\"\n", Utf8(drawn).c_str(), Utf8(read).c_str());
            if (!match) {
                ADD_FAILURE() << Utf8(drawn) << " was not found";
                continue;
            }
            EXPECT_NEAR(ink.left, match->x, 3) << Utf8(drawn);
            EXPECT_NEAR(ink.top, match->y, 3) << Utf8(drawn);
            EXPECT_NEAR(ink.right, match->x + match->w, 3) << Utf8(drawn);
            EXPECT_NEAR(ink.bottom, match->y + match->h, 3) << Utf8(drawn);
        }
        for (size_t j = 0; j < lines.size(); ++j) {
            if (used[j]) continue;
            errors += Comparable(lines[j].text).size();  // text where nothing was drawn
            std::printf("  stray line \"%s\" at %d,%d\n", Utf8(lines[j].text).c_str(), lines[j].x, lines[j].y);
        }
    }
    double accuracy = 100.0 * (1.0 - static_cast<double>(errors) / chars);
    std::printf("character accuracy: %.2f %% (%zu errors in %zu characters, %zu messages)\n", accuracy, errors, chars,
                total);
    RecordProperty("char_accuracy_percent", std::to_string(accuracy));
    EXPECT_GE(accuracy, 95.0);
}

// The simulator never puts a buyer's and a seller's bubble on one row; the recogniser must still
// keep them apart, as Windows OCR does.
TEST_F(OcrLiveTest, WideGapOnOneRowGivesTwoLinesAndCallerPixelsAtEveryScale) {
    OcrEngine ocr;
    StartEngine(&ocr);
    ChatCanvas canvas;
    ASSERT_TRUE(canvas.ok());
    std::vector<RECT> cells = canvas.Show({
        Drawn{L"这款还有货吗", 20, 40, kBuyerBubble},
        Drawn{L"有的亲，今天下单", 520, 40, kSellerBubble},
    });
    Bitmap shot = CaptureRegion(kChatArea);
    ASSERT_TRUE(shot.IsValid());
    for (double scale : {0.0, 1.0, 3.0}) {
        std::vector<OcrLine> lines = ocr.Recognize(shot, scale);
        ASSERT_EQ(2u, lines.size()) << "scale " << scale << Describe(lines);
        EXPECT_LT(lines[0].x + lines[0].w, lines[1].x) << "scale " << scale;
        for (size_t k = 0; k < 2; ++k) {
            RECT ink = InkBox(shot, cells[k]);
            EXPECT_NEAR(ink.left, lines[k].x, 4) << "scale " << scale;
            EXPECT_NEAR(ink.right, lines[k].x + lines[k].w, 4) << "scale " << scale;
            EXPECT_NEAR(ink.top, lines[k].y, 4) << "scale " << scale;
        }
    }
}

TEST_F(OcrLiveTest, LanguageComesFromTheProfileElseFromTheFirstWorkingTag) {
    static const struct {
        const wchar_t* profile;
        const wchar_t* language;
    } cases[] = {
        {nullptr, L"zh-Hans-CN-x-tesseract"},
        {L"none", L"zh-Hans-CN"},
    };
    for (const auto& c : cases) {
        SetEnvironmentVariableW(L"LMJ_OCR_STANDIN_PROFILE", c.profile);
        OcrEngine ocr;
        StartEngine(&ocr);
        EXPECT_EQ(std::wstring(c.language), ocr.language);
    }
}

// One short buyer message on the canvas, captured in the rectangle (within the chat area).
Bitmap GreetingShot(ChatCanvas* canvas, const ScreenRect& rect) {
    if (!canvas->ok()) return Bitmap();
    canvas->Show({Drawn{L"你好，在吗？", 20, 40, kBuyerBubble}});
    return CaptureRegion(rect);
}

TEST_F(OcrLiveTest, UnreachableServiceReadsAsNoLines) {
    OcrEngine ocr;
    StartEngine(&ocr);
    ChatCanvas canvas;
    const Bitmap shot = GreetingShot(&canvas, kChatArea);
    ASSERT_TRUE(shot.IsValid());

    wchar_t port[16] = {};
    DWORD had = GetEnvironmentVariableW(L"LMJ_OCR_PORT", port, 16);
    SetEnvironmentVariableW(L"LMJ_OCR_PORT", L"9");  // discard port: nothing listens there
    std::vector<OcrLine> lines = ocr.Recognize(shot, 0);
    SetEnvironmentVariableW(L"LMJ_OCR_PORT", had ? port : nullptr);
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(ocr.Recognize(shot, 0).empty());  // and it reads again once the service is back
}

// The process's handle count at rest: the fewest over a second. A recognition that has just
// ended may still be closing its connection to the OCR service for a moment.
long RestingHandleCount() {
    long fewest = -1;
    for (int i = 0; i < 10; ++i) {
        const long count = testing_util::ProcessHandleCount(GetCurrentProcessId());
        if (count >= 0 && (fewest < 0 || count < fewest)) fewest = count;
        Sleep(100);
    }
    return fewest;
}

// A recognition leaves nothing open behind it: a handle left by each of thirty recognitions
// (after a few that load what stays loaded) would show as thirty more. Allowed is the odd
// handle that the system's own libraries open once along the way (measured: one, some time
// within the first sixty recognitions, and none after it over 150).
TEST_F(OcrLiveTest, RecognitionsLeaveNoHandleOpen) {
    OcrEngine ocr;
    StartEngine(&ocr);
    ChatCanvas canvas;
    const Bitmap shot = GreetingShot(&canvas, ScreenRect{kAreaX, kAreaY, 320, 100});
    ASSERT_TRUE(shot.IsValid());
    for (int i = 0; i < 3; ++i) ocr.Recognize(shot, 0);
    const long before = RestingHandleCount();
    ASSERT_GT(before, 0) << "the system's handle list cannot be read";
    int read = 0;
    for (int i = 0; i < 30; ++i) read += ocr.Recognize(shot, 0).empty() ? 0 : 1;
    const long after = RestingHandleCount();
    EXPECT_EQ(30, read) << "every recognition gave lines";
    EXPECT_LE(after, before + 2) << "handles before " << before << ", after 30 recognitions " << after;
}

// Removes the stand-in's registration for the test's duration and puts it back afterwards.
class StandinUnregistered {
public:
    StandinUnregistered() {
        HKEY key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kStandinKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
        DWORD size = sizeof(path_);
        had_ =
            RegQueryValueExW(key, L"DllPath", nullptr, nullptr, reinterpret_cast<BYTE*>(path_), &size) == ERROR_SUCCESS;
        RegCloseKey(key);
        if (had_) removed_ = RegDeleteTreeW(HKEY_LOCAL_MACHINE, kStandinKey) == ERROR_SUCCESS;
    }
    ~StandinUnregistered() {
        if (!removed_) return;
        HKEY key;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kStandinKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS) {
            return;
        }
        RegSetValueExW(key, L"DllPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path_),
                       static_cast<DWORD>((wcslen(path_) + 1) * sizeof(wchar_t)));
        DWORD zero = 0;
        RegSetValueExW(key, L"ActivationType", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof(zero));
        RegSetValueExW(key, L"Threading", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof(zero));
        RegCloseKey(key);
    }
    bool had() const { return had_; }
    bool removed() const { return removed_; }

private:
    wchar_t path_[MAX_PATH * 2] = {};
    bool had_ = false;
    bool removed_ = false;
};

TEST_F(OcrLiveTest, WithoutTheRuntimeComponentStartFailsWithTheLanguagePackText) {
    {
        StandinUnregistered gone;
        ASSERT_TRUE(gone.had()) << "the OCR stand-in is not registered in this prefix";
        ASSERT_TRUE(gone.removed());
        OcrEngine ocr;
        std::wstring error;
        EXPECT_FALSE(ocr.Start(&error));
        EXPECT_FALSE(ocr.ready);
        EXPECT_EQ(L"系统未安装 OCR 语言包（设置 → 时间和语言 → 语言 → 中文简体 的光学字符识别）", error);
    }
    OcrEngine again;  // registration restored
    StartEngine(&again);
}

}  // namespace
}  // namespace lmj
