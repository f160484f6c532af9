// Screen capture and the picture comparisons the detectors run on every pass: capture of the
// notify region and of the chat region, their visual hash and difference, per operation.
// Runs against the workbench simulator when it is built (so the regions hold a real-looking
// picture), else against whatever the screen shows. Needs a display (DISPLAY under Wine).
//
//   wine capture_bench.exe [iterations]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "sim/workbench_sim_client.h"
#include "bench_clock.h"
#include "workbench/bitmap.h"

namespace {

using lmj::Bitmap;
using lmj::ScreenRect;

// The hash of a 600 x 400 picture measured on this kind of machine, in ms.
constexpr double kReferenceHash600x400Ms = 0.20;

struct Figure {
    double mean_ms;
    double median_ms;
};

// Runs op `iterations` times after a few warm-up runs; mean and median per operation.
Figure Measure(int iterations, const std::function<void()>& op) {
    for (int i = 0; i < 3; ++i) op();
    std::vector<double> times;
    times.reserve(static_cast<size_t>(iterations));
    double total = 0;
    for (int i = 0; i < iterations; ++i) {
        const double t0 = NowMs();
        op();
        const double dt = NowMs() - t0;
        times.push_back(dt);
        total += dt;
    }
    std::sort(times.begin(), times.end());
    return Figure{total / iterations, times[times.size() / 2]};
}

void Print(const char* name, const Figure& f) {
    std::printf("%-34s %10.4f ms/op (median %.4f)\n", name, f.mean_ms, f.median_ms);
}

volatile size_t g_sink = 0;  // keeps results alive

}  // namespace

int main(int argc, char** argv) {
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    lmj::sim::WorkbenchSimClient sim;
    const bool with_sim = sim.Start();
    std::printf("capture_bench: %d iterations, screen content: %s\n", iterations,
                with_sim ? "workbench simulator" : "whatever is on screen (simulator not started)");

    struct Region {
        const char* name;
        ScreenRect rect;
    };
    const Region regions[] = {
        {"notify",
         {lmj::sim::kNotifyRegion.x, lmj::sim::kNotifyRegion.y, lmj::sim::kNotifyRegion.w, lmj::sim::kNotifyRegion.h}},
        {"chat", {lmj::sim::kChatRegion.x, lmj::sim::kChatRegion.y, lmj::sim::kChatRegion.w, lmj::sim::kChatRegion.h}},
    };
    int failures = 0;
    for (const Region& r : regions) {
        std::wstring error;
        const Bitmap first = lmj::CaptureRegion(r.rect, &error);
        if (!first.IsValid()) {
            std::printf("%s: capture failed\n", r.name);
            ++failures;
            continue;
        }
        const Bitmap second = lmj::CaptureRegion(r.rect);
        char label[64];
        std::snprintf(label, sizeof(label), "capture %s %dx%d", r.name, r.rect.w, r.rect.h);
        Print(label, Measure(iterations, [&] { g_sink += lmj::CaptureRegion(r.rect).pixels.size(); }));
        std::snprintf(label, sizeof(label), "visual hash %s", r.name);
        Print(label, Measure(iterations * 20, [&] { g_sink += lmj::VisualHash(first).size(); }));
        std::snprintf(label, sizeof(label), "diff percent %s", r.name);
        Print(label, Measure(iterations, [&] { g_sink += static_cast<size_t>(Bitmap::DiffPercent(first, second)); }));
        std::snprintf(label, sizeof(label), "diff bounds %s", r.name);
        ScreenRect box;
        Print(label, Measure(iterations, [&] { g_sink += Bitmap::DiffBounds(first, second, &box) ? 1 : 0; }));
    }

    // The reference figure: the hash of a 600 x 400 picture (cut from the chat capture, so it
    // holds real content).
    const Bitmap chat = lmj::CaptureRegion(regions[1].rect);
    const Bitmap picture = Bitmap::Crop(chat, 0, 0, 600, 400);
    if (picture.width == 600 && picture.height == 400) {
        const Figure f = Measure(iterations * 20, [&] { g_sink += lmj::VisualHash(picture).size(); });
        Print("visual hash 600x400", f);
        std::printf("ratio of 600x400 hash to the %.2f ms reference: %.4f (below 1 is faster)\n",
                    kReferenceHash600x400Ms, f.mean_ms / kReferenceHash600x400Ms);
    } else {
        ++failures;
    }
    sim.Stop();
    return failures == 0 ? 0 : 1;
}
