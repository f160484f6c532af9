// The gate in front of the LLM check of OCR text: ask only about doubtful text,
// remember verdicts for a day, keep a minimum interval and an hourly quota. Times
// come from the caller, so the gate never reads the clock.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lmj {

struct LlmVerifyReply {
    bool parsed = false;   // a JSON object was found and parsed
    bool is_buyer = true;  // a failed check never drops a buyer's message
    std::wstring corrected;
};

// Decision codes of LlmVerifyGate::Check.
enum LlmVerifyDecision : int {
    kVerifyAsk = 0,
    kVerifyDisabled = 1,
    kVerifyTextLooksCertain = 2,
    kVerifyCached = 3,
    kVerifyTooSoon = 4,
    kVerifyQuotaUsedUp = 5,
};

class LlmVerifyGate {
public:
    LlmVerifyGate() = default;
    LlmVerifyGate(const LlmVerifyGate&) = delete;
    LlmVerifyGate& operator=(const LlmVerifyGate&) = delete;

    // Values of 0 or less are stored as 0. Cache and call list are kept.
    void Configure(bool enabled, bool only_when_uncertain, double min_interval_seconds, int max_per_hour,
                   double cache_ttl_seconds);
    // One of the decision codes. The reason is cleared first and set for 4 and 5;
    // is_buyer and corrected are written only for 3 (a cached verdict).
    int Check(const std::wstring& text, double now, bool* is_buyer = nullptr, std::wstring* corrected = nullptr,
              std::wstring* reason = nullptr);
    // Records that a call is being made now.
    void NoteCall(double now);
    // Stores (or overwrites) the verdict for the text.
    void Remember(const std::wstring& text, double now, bool is_buyer, const std::wstring& corrected);
    int CallsInLastHour(double now);

private:
    struct Verdict {
        bool is_buyer = true;
        std::wstring corrected;
        double time = 0.0;
    };
    // Drops expired verdicts and calls older than an hour; mutex held by the caller.
    void Prune(double now);

    std::mutex mutex_;
    std::map<std::wstring, Verdict> cache_;
    std::vector<double> call_times_;
    double last_call_ = 0.0;
    bool enabled_ = true;
    bool only_when_uncertain_ = true;
    double min_interval_seconds_ = 60.0;
    int max_per_hour_ = 20;
    double cache_ttl_seconds_ = 86400.0;
};

// True when the text is worth an LLM check (garbage units, too short or long, digit
// fragments, symbol soup, or one of the workbench's interface fragments).
bool LooksUncertainOcrText(const std::wstring& text);
// The fixed instruction (a judgement only, never a reply) followed by the text.
std::wstring BuildLlmVerifyPrompt(const std::wstring& ocr_text);
// The LLM's answer: the JSON object between the first "{" and the last "}".
LlmVerifyReply ParseLlmVerifyReply(const std::wstring& answer);

}  // namespace lmj
