// Gates that hold an engine's threads until the test opens them: an OCR start that waits (the
// engine's OCR start thread, which nothing stops, and whoever waits for it without a stop), and
// a workbench lookup that waits, which holds the engine thread where no stop reaches it, so
// tests can stop an engine that is busy.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/signal_event.h"
#include "workbench/ocr_engine.h"

namespace lmj {
namespace testing_util {

class GatedOcr : public OcrRecognizer {
public:
    explicit GatedOcr(std::shared_ptr<SignalEvent> gate) : gate_(std::move(gate)) {}
    bool Create(std::wstring* language, std::wstring*) override {
        gate_->Wait(120000);
        *language = L"zh-Hans-x-test";
        return true;
    }
    std::vector<OcrRawLine> Recognize(Bitmap, const std::function<bool()>&) override { return {}; }

private:
    std::shared_ptr<SignalEvent> gate_;
};

// The factory and limits for an engine whose OCR start waits for the gate.
inline void UseGatedOcr(const std::shared_ptr<SignalEvent>& gate, OcrRecognizerFactory* factory,
                        OcrEngineLimits* limits) {
    *factory = [gate] { return std::unique_ptr<OcrRecognizer>(new GatedOcr(gate)); };
    limits->start_ms = 120000;
}

// A workbench lookup for DesktopSeam::find_window_by_title that finds nothing and, on any thread
// but the one that made it (the test's own, which refreshes windows and reads snapshots),
// first waits for the gate, like a system call that hangs. `entered` is set once a thread
// waits in it.
struct GatedLookup {
    std::shared_ptr<SignalEvent> gate = std::make_shared<SignalEvent>();
    std::shared_ptr<SignalEvent> entered = std::make_shared<SignalEvent>();

    std::function<HWND(const std::wstring&)> Lookup() const {
        const DWORD owner = GetCurrentThreadId();
        auto gate_copy = gate;
        auto entered_copy = entered;
        return [gate_copy, entered_copy, owner](const std::wstring&) -> HWND {
            if (GetCurrentThreadId() != owner) {
                entered_copy->Set();
                gate_copy->Wait(120000);
            }
            return nullptr;
        };
    }
};

}  // namespace testing_util
}  // namespace lmj
