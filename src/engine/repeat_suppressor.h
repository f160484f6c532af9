// Per-buyer memory of sent replies and hand-over notices, and the two text functions of the
// holding reply.
#pragma once

#include <map>
#include <string>

namespace lmj {

class RepeatSuppressor {
public:
    void Clear();
    int Size() const;
    void Prune(double now, double max_age);
    void Remember(const std::wstring& buyer, const std::wstring& reply, double now);
    bool Check(const std::wstring& buyer, const std::wstring& reply, double now,
               double repeat_window, double quiet_window, std::wstring* reason = nullptr);

private:
    std::map<std::wstring, double> replies_;
    std::map<std::wstring, double> handovers_;
};

std::wstring ReplyKey(const std::wstring& reply);
std::wstring SanitizeReply(const std::wstring& text, int limit);
extern const wchar_t kBuiltInHoldingReply[];

}  // namespace lmj
