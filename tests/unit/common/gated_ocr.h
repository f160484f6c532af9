// A recogniser whose start waits until the test opens a gate: it holds an engine thread in its
// first OCR start, where no stop can reach it, so tests can stop an engine that is busy.
#pragma once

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

}  // namespace testing_util
}  // namespace lmj
