/*
 * Decides whether an OCR text is sent to the LLM and keeps the verdict that comes back. The caller
 * runs Check and, on kVerifyAsk, reports the request through NoteCall and its outcome through
 * Remember; Check counts no call itself, so without NoteCall neither the interval nor the quota
 * advances. One mutex covers settings, cache and call list, and every `now` must be in seconds on
 * the same time base. The free functions keep no state of their own: they rate a text, build the
 * prompt and read the answer.
 */
#include "services/llm_verify_gate.h"

#include <algorithm>

#include "core/json_value.h"
#include "core/text_util.h"

namespace lmj {
namespace {

constexpr size_t kMaxCallTimes = 4096;

// Readings that differ only in ASCII case or spacing share one verdict: "OK 吗" and "ok吗" both
// become "ok吗".
std::wstring CacheKey(const std::wstring& text) { return RemoveWhitespace(AsciiLower(text)); }

bool IsGarbageUnit(wchar_t c) {
    if (c == 0xFFFD || c == 0x25A0 || c == 0x25A1 || c == 0xFFE5 || c == 0x00A5) return true;
    // The Unicode private use area, which has no standard characters.
    if (c >= 0xE000 && c <= 0xF8FF) return true;
    switch (c) {
        case L'#':
        case L'*':
        case L'<':
        case L'>':
        case L'@':
        case L'\\':
        case L'^':
        case L'_':
        case L'|':
        case L'~':
            return true;
        default:
            return false;
    }
}

}  // namespace

void LlmVerifyGate::Configure(bool enabled, bool only_when_uncertain, double min_interval_seconds, int max_per_hour,
                              double cache_ttl_seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    enabled_ = enabled;
    only_when_uncertain_ = only_when_uncertain;
    min_interval_seconds_ = min_interval_seconds > 0 ? min_interval_seconds : 0.0;
    // A stored 0 makes Check answer kVerifyDisabled even when `enabled` is true.
    max_per_hour_ = max_per_hour > 0 ? max_per_hour : 0;
    cache_ttl_seconds_ = cache_ttl_seconds > 0 ? cache_ttl_seconds : 0.0;
}

int LlmVerifyGate::Check(const std::wstring& text, double now, bool* is_buyer, std::wstring* corrected,
                         std::wstring* reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (reason != nullptr) reason->clear();
    if (!enabled_ || max_per_hour_ <= 0) return kVerifyDisabled;
    if (only_when_uncertain_ && !LooksUncertainOcrText(text)) return kVerifyTextLooksCertain;
    // Pruning comes before the lookup and the quota test, so neither sees expired entries.
    Prune(now);
    // The cache is consulted before the limits, so a known text gets its verdict even inside the
    // interval or with the quota used up.
    auto it = cache_.find(CacheKey(text));
    if (it != cache_.end()) {
        if (is_buyer != nullptr) *is_buyer = it->second.is_buyer;
        if (corrected != nullptr) *corrected = it->second.corrected;
        return kVerifyCached;
    }
    // A last_call_ of 0 means no call yet. With a 60 s interval and a call at 100, a check at 150
    // is too soon and one at 160 passes.
    if (last_call_ > 0 && now - last_call_ < min_interval_seconds_) {
        if (reason != nullptr) *reason = L"距上次校验不足最小间隔";
        return kVerifyTooSoon;
    }
    if (call_times_.size() < static_cast<size_t>(max_per_hour_)) return kVerifyAsk;
    if (reason != nullptr) *reason = L"本小时 DeepSeek 校验配额已用尽";
    return kVerifyQuotaUsedUp;
}

void LlmVerifyGate::NoteCall(double now) {
    std::lock_guard<std::mutex> lock(mutex_);
    last_call_ = now;
    call_times_.push_back(now);
    // Each call adds one entry, so removing the oldest one is enough to hold the cap.
    if (call_times_.size() > kMaxCallTimes) call_times_.erase(call_times_.begin());
}

void LlmVerifyGate::Remember(const std::wstring& text, double now, bool is_buyer, const std::wstring& corrected) {
    std::lock_guard<std::mutex> lock(mutex_);
    Verdict& v = cache_[CacheKey(text)];
    v.is_buyer = is_buyer;
    v.corrected = corrected;
    v.time = now;
    // The new verdict has age 0 here, so it survives this pass even with a lifetime of 0.
    Prune(now);
}

int LlmVerifyGate::CallsInLastHour(double now) {
    std::lock_guard<std::mutex> lock(mutex_);
    Prune(now);
    return static_cast<int>(call_times_.size());
}

void LlmVerifyGate::Prune(double now) {
    for (auto it = cache_.begin(); it != cache_.end();) {
        // An entry exactly as old as the lifetime is still kept.
        if (now - it->second.time > cache_ttl_seconds_) {
            it = cache_.erase(it);
        } else {
            ++it;
        }
    }
    // The window includes its edge: at 10000, a call made at 6400 still counts and one at 6399 is
    // dropped.
    call_times_.erase(
        std::remove_if(call_times_.begin(), call_times_.end(), [now](double t) { return t < now - 3600.0; }),
        call_times_.end());
}

bool LooksUncertainOcrText(const std::wstring& text) {
    static const wchar_t* const kNoiseWords[] = {
        L"http",       L"www.",     L".com",     L"dlg",  L"秒后超时", L"已等待",
        L"待回复消息", L"查看物流", L"查看商品", L"人团", L"券后",
    };
    std::wstring t = TrimWhitespace(text);
    // Sizes are in wchar_t units after trimming; empty text also ends here as uncertain.
    if (t.size() < 2 || t.size() > 60) return true;
    int cjk = 0, letters = 0, digits = 0, garbage = 0, others = 0;
    int run = 0, longest_run = 0;
    for (wchar_t c : t) {
        bool is_cjk = (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF);
        bool is_letter = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
        bool is_digit = c >= L'0' && c <= L'9';
        if (is_digit) {
            ++digits;
            longest_run = std::max(longest_run, ++run);
        } else if (!is_letter && !is_cjk) {
            // Letters and CJK neither extend nor end a digit run, so "满100减5" has a run of 4;
            // spaces and symbols end it.
            run = 0;
        }
        if (is_cjk) ++cjk;
        if (is_letter) ++letters;
        bool garbage_unit = IsGarbageUnit(c);
        if (garbage_unit) ++garbage;
        if (!is_cjk && !is_letter && !is_digit && !garbage_unit && c != L' ' && c != L'\t' && c != 0x3000) {
            ++others;
        }
    }
    const int length = static_cast<int>(t.size());
    if (garbage >= 1) return true;
    if (cjk == 0 && letters < 2) return true;
    // Digits with at most one letter or CJK character, such as "5元", count as a fragment.
    if (digits >= 1 && cjk + letters <= 1) return true;
    if (longest_run >= 3 && length <= 8) return true;
    // Symbols must be more than half: 6 of 10 units is uncertain, 5 of 10 is not.
    if (2 * others > length) return true;
    // The ASCII noise words are lower case because they are matched against the lowered text.
    return ContainsAny(AsciiLower(t), kNoiseWords);
}

// The JSON keys named in the instruction are the ones ParseLlmVerifyReply reads, so both must
// change together.
std::wstring BuildLlmVerifyPrompt(const std::wstring& ocr_text) {
    static const std::wstring instruction =
        L"你是客服消息清洗器。下面文字由 OCR 从鹿鸣集客服工作台识别，请判断它是不是一条真实的买家消息"
        L"（不是界面文字、商品卡片、价格、链接、倒计时或乱码）。\n"
        L"只输出一行 JSON，不要解释，不要代码块：{\"is_buyer\":true或false,\"corrected\":\"修正后的买家原话\"}\n"
        L"规则：是真实买家消息则 is_buyer=true；有少量 OCR 错字就在 corrected 里修正，否则原样返回；"
        L"不是买家消息则 is_buyer=false，corrected 留空。\n"
        L"待判断文字：\n";
    return instruction + ocr_text;
}

LlmVerifyReply ParseLlmVerifyReply(const std::wstring& answer) {
    LlmVerifyReply reply;
    // Searching for the outer braces tolerates a code fence or extra words around the object. A
    // missing brace or a "}" before the "{" returns the default reply, with parsed false and
    // is_buyer true.
    size_t open = answer.find(L'{');
    size_t close = answer.rfind(L'}');
    if (open == std::wstring::npos || close == std::wstring::npos || open >= close) return reply;
    std::string error;
    JsonValue root = JsonValue::Parse(WideToUtf8(answer.substr(open, close - open + 1)), &error);
    if (!error.empty() || !root.IsObject()) return reply;
    reply.parsed = true;
    reply.is_buyer = root.Get("is_buyer").AsBool(true);
    reply.corrected = TrimWhitespace(root.Get("corrected").AsWString());
    // An overlong correction or one with an asterisk is discarded alone; parsed and is_buyer keep
    // their values.
    if (reply.corrected.size() > 80 || reply.corrected.find(L'*') != std::wstring::npos) {
        reply.corrected.clear();
    }
    return reply;
}

}  // namespace lmj
