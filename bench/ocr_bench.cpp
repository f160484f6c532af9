// OCR latency through the product's path (OcrEngine -> Windows.Media.Ocr; under Wine the OCR
// stand-in and its Tesseract service with the model loaded once) for a chat-region capture and
// a popup-sized capture, against running the tesseract command-line program once per call on
// the same enlarged picture (timed by the service, which can wait for a Linux process).
//
// Run by ./dev.sh bench, which registers the stand-in and starts the service.

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "workbench/bitmap.h"
#include "workbench/ocr_engine.h"

namespace {

using lmj::Bitmap;

// Timed calls per picture and per method. With 20 samples, Percentile picks sorted index 10 for
// p50 and 17 for p90.
constexpr int kCalls = 20;

// One line of text with its upper left corner in pixels. A bubble colour equal to the picture's
// background means that no bubble is drawn.
struct Text {
    const wchar_t* text;
    int x;
    int y;
    COLORREF bubble;
};

// Draws bubbles of 17 px text the way the workbench shows them and returns the picture.
Bitmap Render(int w, int h, COLORREF back, const std::vector<Text>& texts) {
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    // A negative height makes the rows run from top to bottom, so the bits can be copied as they
    // are. At 32 bits a pixel the rows have no padding.
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old_bitmap = SelectObject(dc, dib);
    HFONT font = CreateFontW(-17, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Microsoft YaHei");
    HGDIOBJ old_font = SelectObject(dc, font);
    RECT all = {0, 0, w, h};
    HBRUSH b = CreateSolidBrush(back);
    FillRect(dc, &all, b);
    DeleteObject(b);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(34, 34, 34));
    // Without a pen RoundRect draws no outline, just the filled bubble.
    SelectObject(dc, GetStockObject(NULL_PEN));
    for (const Text& t : texts) {
        int n = static_cast<int>(wcslen(t.text));
        SIZE size = {};
        // The text is measured first because the bubble is sized from it: 10 px wider on the left
        // and right, 7 px taller above and below.
        GetTextExtentPoint32W(dc, t.text, n, &size);
        if (t.bubble != back) {
            HBRUSH bubble = CreateSolidBrush(t.bubble);
            HGDIOBJ old_brush = SelectObject(dc, bubble);
            RoundRect(dc, t.x - 10, t.y - 7, t.x + size.cx + 10, t.y + size.cy + 7, 8, 8);
            // A brush must be out of the device context before it is deleted.
            SelectObject(dc, old_brush);
            DeleteObject(bubble);
        }
        TextOutW(dc, t.x, t.y, t.text, n);
    }
    // GDI may hold drawing calls back in a batch; they must be finished before the bits are read
    // directly.
    GdiFlush();
    Bitmap out;
    out.width = w;
    out.height = h;
    // The bits belong to the DIB section and go away with it, so they are copied before the
    // clean-up. An 806 x 486 picture takes 1,566,864 bytes.
    out.pixels.assign(static_cast<const uint8_t*>(bits),
                      static_cast<const uint8_t*>(bits) + static_cast<size_t>(w) * h * 4);
    // GDI drawing does not maintain the fourth byte of a pixel, so each one is set to opaque.
    for (size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
    SelectObject(dc, old_font);
    SelectObject(dc, old_bitmap);
    DeleteObject(font);
    DeleteObject(dib);
    DeleteDC(dc);
    return out;
}

// Sorts its own copy, so the caller's order is kept, and takes the nearest sample without
// interpolating. For 20 values and p = 0.9 that is 0.9 * 19 + 0.5 = 17.6, cut to index 17. The
// list must not be empty, because size() - 1 would wrap.
double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * (v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

int ServicePort() {
    char env[16] = {};
    DWORD n = GetEnvironmentVariableA("LMJ_OCR_PORT", env, sizeof(env));
    // When the value does not fit, the call returns the size it needs, which the upper bound
    // rejects. A missing, overlong or non-numeric value therefore ends at the default port.
    int port = (n > 0 && n < sizeof(env)) ? std::atoi(env) : 0;
    return port > 0 ? port : 47613;
}

// Asks the service to run the tesseract program once on the picture; its elapsed ms or -1.
double CommandLineRunMs(const Bitmap& picture) {
    // Stays -1 unless a reply starting with the expected prefix arrives, so a failed connection
    // and an error reply look the same to the caller.
    double ms = -1;
    HINTERNET session =
        WinHttpOpen(L"lmj-ocr-bench", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    // Each handle is opened only if the one before it exists, so a failure falls through to the
    // closing lines with null handles.
    HINTERNET connection =
        session ? WinHttpConnect(session, L"127.0.0.1", static_cast<INTERNET_PORT>(ServicePort()), 0) : nullptr;
    std::wstring path = L"/cli-run?w=" + std::to_wstring(picture.width) + L"&h=" + std::to_wstring(picture.height);
    HINTERNET request = connection ? WinHttpOpenRequest(connection, L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                        WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                                   : nullptr;
    DWORD size = static_cast<DWORD>(picture.pixels.size());
    if (request &&
        WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, const_cast<uint8_t*>(picture.pixels.data()), size,
                           size, 0) &&
        WinHttpReceiveResponse(request, nullptr)) {
        std::string body;
        DWORD available = 0;
        // Zero bytes available marks the end of the reply. Each chunk is appended by the count
        // really read, which can be less than was announced.
        while (WinHttpQueryDataAvailable(request, &available) && available) {
            std::string chunk(available, '\0');
            DWORD read = 0;
            if (!WinHttpReadData(request, &chunk[0], available, &read)) break;
            body.append(chunk, 0, read);
        }
        // A body of "ms 412.5" gives 412.5. This is the service's own figure, so the time for
        // sending the picture is not in it.
        if (body.rfind("ms ", 0) == 0) ms = std::atof(body.c_str() + 3);
    }
    if (request) WinHttpCloseHandle(request);
    if (connection) WinHttpCloseHandle(connection);
    if (session) WinHttpCloseHandle(session);
    return ms;
}

// Compares both ways on one picture. The OcrEngine time is taken around the whole Recognize call
// on the original picture; the command-line runs get a picture enlarged beforehand, outside their
// timing. The first failed run ends the comparison without a result line.
bool Measure(const char* name, lmj::OcrEngine& ocr, const Bitmap& picture) {
    size_t lines = ocr.Recognize(picture, 0).size();  // warm
    std::vector<double> product;
    for (int i = 0; i < kCalls; ++i) {
        double start = NowMs();
        ocr.Recognize(picture, 0);
        product.push_back(NowMs() - start);
    }
    Bitmap enlarged = Bitmap::Upscale(picture, ocr.scale);  // what the recogniser is given
    std::vector<double> cli;
    for (int i = 0; i < kCalls; ++i) {
        double ms = CommandLineRunMs(enlarged);
        if (ms < 0) {
            std::printf("%s: the service could not run the tesseract program (is it started? LMJ_OCR_PORT)\n", name);
            return false;
        }
        cli.push_back(ms);
    }
    double p50 = Percentile(product, 0.5);
    double p90 = Percentile(product, 0.9);
    double c50 = Percentile(cli, 0.5);
    double c90 = Percentile(cli, 0.9);
    // The ratio is the command-line median over the OcrEngine median, so 300 ms against 60 ms
    // prints 5.0x.
    std::printf(
        "%-12s %4dx%-4d %2zu lines | OcrEngine p50 %7.1f ms p90 %7.1f ms | tesseract per call p50 %7.1f ms "
        "p90 %7.1f ms | ratio p50 %.1fx\n",
        name, picture.width, picture.height, lines, p50, p90, c50, c90, c50 / p50);
    return true;
}

}  // namespace

int main() {
    Bitmap chat = Render(806, 486, RGB(245, 246, 247),
                         {
                             {L"你好，在吗？", 20, 20, RGB(255, 255, 255)},
                             {L"这款还有货吗", 20, 90, RGB(255, 255, 255)},
                             {L"有的亲，今天下单明天发货", 560, 160, RGB(220, 235, 255)},
                             {L"订单号2024061812345678怎么还没发货", 20, 230, RGB(255, 255, 255)},
                             {L"能便宜一点吗？", 20, 300, RGB(255, 255, 255)},
                             {L"包邮吗？发顺丰可以吗", 20, 370, RGB(255, 255, 255)},
                             {L"物流单号是SF1234567890吗", 20, 440, RGB(255, 255, 255)},
                         });
    // Every line has the background colour as its bubble, so the popup is plain text on white.
    Bitmap popup = Render(320, 160, RGB(255, 255, 255),
                          {
                              {L"1个账号 · 1条待回复消息", 12, 8, RGB(255, 255, 255)},
                              {L"这款还有货吗", 12, 32, RGB(255, 255, 255)},
                              {L"179秒后超时", 12, 56, RGB(255, 255, 255)},
                          });

    lmj::OcrEngine ocr;
    ocr.scale = 2.0;  // the shipped ocr_scale
    std::wstring error;
    if (!ocr.Start(&error)) {
        std::printf("OCR did not start (is the OCR stand-in registered? ./dev.sh bench does it)\n");
        return 1;
    }
    std::printf("ocr bench: %d calls each after one warm-up, scale %.1f, language %ls\n", kCalls, ocr.scale,
                ocr.language.c_str());
    // When the chat comparison fails the popup is skipped, but the engine is still stopped.
    bool ok = Measure("chat region", ocr, chat) && Measure("popup", ocr, popup);
    ocr.Stop();
    return ok ? 0 : 1;
}
