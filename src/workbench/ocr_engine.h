#pragma once
// Text lines from pictures through the system's OCR service, on one worker thread of its own.
// Callers on any thread queue a picture and wait at most 30 s for its lines.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "workbench/bitmap.h"
#include "workbench/ocr_line.h"
#include "workbench/ocr_rules.h"

namespace lmj {

// The recogniser the worker thread drives: the system's OCR in the product, a scripted one in
// tests. It is made, used and destroyed on the worker thread only.
class OcrRecognizer {
public:
    virtual ~OcrRecognizer() = default;
    // Sets up the recogniser; true with its language tag, or false with the reason.
    virtual bool Create(std::wstring* language, std::wstring* error) = 0;
    // Lines of an already enlarged picture, in its pixels. The picture is the recogniser's: it
    // may free it as soon as it has handed the pixels on, which keeps the largest copy of a
    // recognition from lying beside the next one. `abandoned` turns true once nobody waits for
    // the answer any more; a long recognition may give up then.
    virtual std::vector<OcrRawLine> Recognize(Bitmap picture, const std::function<bool()>& abandoned) = 0;
};

using OcrRecognizerFactory = std::function<std::unique_ptr<OcrRecognizer>()>;

// How long the engine waits: for the worker's start, for one recognition, and in Stop for the
// worker to end before it is left to finish on its own.
struct OcrEngineLimits {
    int start_ms = 15000;
    int recognize_ms = 30000;
    int stop_ms = 5000;
};

class OcrEngine {
public:
    struct Impl;

    // Uses the system's OCR service.
    OcrEngine();
    // Uses the recogniser the factory makes (on the worker thread) and the given limits.
    explicit OcrEngine(OcrRecognizerFactory factory, OcrEngineLimits limits = OcrEngineLimits());
    ~OcrEngine();
    OcrEngine(const OcrEngine&) = delete;
    OcrEngine& operator=(const OcrEngine&) = delete;

    // Starts the worker and waits until it is ready or has failed (error text when given).
    // While a worker exists, gives `ready` at once and leaves the error text alone.
    bool Start(std::wstring* error = nullptr);
    // Lines of the picture in its own pixels; scale > 0 is clamped into 1 .. 4, 0 or less means
    // the default `scale`. Empty when not ready, on an invalid picture, failure or time-out, and
    // when the calling worker thread is asked to stop (CurrentThreadStop): at once, or, for a
    // look that must still be made (stop_grace_ms > 0), once the answer has not come within that
    // many milliseconds more.
    std::vector<OcrLine> Recognize(const Bitmap& picture, double scale, int stop_grace_ms = 0);
    // Ends the worker (bounded even while a recognition hangs); `Start` may be called again.
    void Stop();

    bool ready = false;
    double scale = 1.0;     // default enlargement; read by Start
    std::wstring language;  // the recogniser's language tag after a successful Start

private:
    std::shared_ptr<Impl> impl;
    OcrRecognizerFactory factory_;
    OcrEngineLimits limits_;
};

// The system's recogniser (Windows.Media.Ocr through the Windows Runtime).
std::unique_ptr<OcrRecognizer> MakeWindowsOcrRecognizer();

}  // namespace lmj
