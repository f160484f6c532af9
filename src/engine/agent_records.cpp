/*
 * Decides how human agents' replies reach buyers: what a message counts as, where it may be typed,
 * when to wait for another try, and which cloud sessions to poll or give up. Apart from the chat
 * memory, nothing here keeps state; time and limits come in as arguments. AwaitsAgent is the one
 * test behind polling and both choices of a session to drop, so changing it shifts all three
 * together. The session map is only read: a chosen id is returned and acting on it is left to the
 * caller.
 */
#include "engine/agent_records.h"

#include <algorithm>

namespace lmj {

namespace {
constexpr int kSend = 0;
constexpr int kSendOnTrust = 1;
constexpr int kDoNotSend = 2;
}  // namespace

void ChatMemory::Append(const std::string& role, const std::wstring& text) {
    // The turn is added before trimming, so a limit of 0 leaves the memory empty.
    turns.push_back(ChatTurn{role, text});
    while (turns.size() > limit) turns.pop_front();
}

int DecideAgentReplyTarget(bool line_match, bool last_reply_visible, bool switched, bool confirmed,
                           double confirmed_age, double sticky_seconds, bool sticky_enabled, bool fresh_same_epoch,
                           bool shared_line) {
    // The last relayed reply on screen is no evidence of its own: a few common units ("好的亲")
    // show up in any conversation. It neither confirms the buyer nor outweighs a switch, so it
    // is not weighed at all; the session's own trust rules below decide.
    (void)last_reply_visible;
    // The order of the checks is the rule: a line match wins even over a reported switch, and a
    // switch or a shared line rules out both kinds of trust below.
    if (line_match) return kSend;
    if (switched || shared_line || !sticky_enabled) return kDoNotSend;
    if (fresh_same_epoch) return kSendOnTrust;
    if (!confirmed || !(sticky_seconds > 0)) return kDoNotSend;
    // Written as negated comparisons so that a NaN age or window ends in no send. With a window of
    // 60, an age of 60 still passes and a negative one does not.
    if (!(confirmed_age >= 0) || confirmed_age > sticky_seconds) return kDoNotSend;
    return kSendOnTrust;
}

bool CanRetryAgentReply(bool switched, bool shared, bool fresh, int attempts, int max_attempts, double elapsed,
                        double window) {
    // With max_attempts 2, attempts 0 and 1 may wait again and 2 may not.
    return !switched && !shared && fresh && max_attempts >= 1 && attempts < max_attempts && window > 0 &&
           elapsed >= 0 && elapsed <= window;
}

AgentMessageKind ClassifyAgentMessage(const std::wstring& sender, const std::wstring& text, bool has_media,
                                      int max_units) {
    if (sender != L"agent") return AgentMessageKind::kNotAgent;
    // Tested before the empty text, so a picture without a caption counts as media, not as nothing
    // to send.
    if (has_media) return AgentMessageKind::kMedia;
    if (text.empty()) return AgentMessageKind::kNoText;
    // A limit of 0 or less acts as 1; text exactly at the limit is still relayed.
    if (static_cast<long long>(text.size()) > std::max(1, max_units)) return AgentMessageKind::kTooLong;
    return AgentMessageKind::kRelay;
}

bool AwaitsAgent(const CloudSession& session, double now, double ttl) {
    // With ttl 600, a session registered at 100 whose agent wrote at 500 is followed until just
    // before 1100.
    return session.awaiting_agent && now - std::max(session.registered_at, session.last_agent_at) < ttl;
}

namespace {

// The sessions by registration, most recent first (key order among equal times).
std::vector<const CloudSession*> NewestFirst(const std::map<std::wstring, CloudSession>& sessions) {
    // The pointers lead into the caller's map and hold only while its entries stay in place.
    std::vector<const CloudSession*> out;
    for (const auto& entry : sessions) out.push_back(&entry.second);
    std::stable_sort(out.begin(), out.end(),
                     [](const CloudSession* a, const CloudSession* b) { return a->registered_at > b->registered_at; });
    return out;
}

// The least recently registered session that passes the test and is not `keep`, or empty.
template <typename Test>
std::wstring Oldest(const std::map<std::wstring, CloudSession>& sessions, const std::wstring& keep, Test test) {
    const CloudSession* oldest = nullptr;
    for (const auto& entry : sessions) {
        if (entry.first == keep || !test(entry.second)) continue;
        // The strict comparison keeps the first key among equal times.
        if (oldest == nullptr || entry.second.registered_at < oldest->registered_at) oldest = &entry.second;
    }
    return oldest != nullptr ? oldest->session_id : std::wstring();
}

}  // namespace

std::vector<std::wstring> SessionsToPoll(const std::map<std::wstring, CloudSession>& sessions, double now, double ttl,
                                         size_t newest) {
    std::vector<std::wstring> ids;
    size_t recent = 0;
    for (const CloudSession* s : NewestFirst(sessions)) {
        // No early exit once `newest` is reached: an older session further on may still await its
        // agent.
        if (now - s->registered_at < ttl && recent < newest) {
            ++recent;
            ids.push_back(s->session_id);
        } else if (AwaitsAgent(*s, now, ttl)) {
            ids.push_back(s->session_id);
        }
    }
    return ids;
}

std::wstring SessionToEvict(const std::map<std::wstring, CloudSession>& sessions, const std::wstring& keep, double now,
                            double ttl, size_t cap) {
    if (sessions.size() <= cap) return std::wstring();
    // Can be empty even over the cap, when every session but `keep` awaits its agent.
    return Oldest(sessions, keep, [&](const CloudSession& s) { return !AwaitsAgent(s, now, ttl); });
}

std::wstring AwaitingBeyondCap(const std::map<std::wstring, CloudSession>& sessions, const std::wstring& keep,
                               double now, double ttl, size_t cap) {
    size_t awaiting = 0;
    // `keep` counts towards the cap here although it is never the one returned.
    for (const auto& entry : sessions) awaiting += AwaitsAgent(entry.second, now, ttl) ? 1 : 0;
    if (awaiting <= cap) return std::wstring();
    return Oldest(sessions, keep, [&](const CloudSession& s) { return AwaitsAgent(s, now, ttl); });
}

namespace {

bool Digits(const std::wstring& t, size_t at, size_t n, int* value) {
    if (at + n > t.size()) return false;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (t[i] < L'0' || t[i] > L'9') return false;
        v = v * 10 + (t[i] - L'0');
    }
    *value = v;
    return true;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
long long DaysFromCivil(int y, int m, int d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2 ? 1 : 0;
    // Rounds down for negative years too: January of year 0 becomes year -1, era -1.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 gives era 4 and day 135080 within it: 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

}  // namespace

bool ParseCreatedAt(const std::wstring& t, double* seconds) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The length test must come before t[4] and the later single characters are read.
    if (!Digits(t, 0, 4, &year) || t.size() < 19 || t[4] != L'-' || !Digits(t, 5, 2, &month) || t[7] != L'-' ||
        !Digits(t, 8, 2, &day) || (t[10] != L'T' && t[10] != L' ') || !Digits(t, 11, 2, &hour) || t[13] != L':' ||
        !Digits(t, 14, 2, &minute) || t[16] != L':' || !Digits(t, 17, 2, &second)) {
        return false;
    }
    // Second 60 is let through for leap seconds and runs into the next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
    size_t at = 19;
    double fraction = 0;
    if (at < t.size() && t[at] == L'.') {
        double scale = 0.1;
        // Takes any number of digits: ".25" adds 0.2 and then 0.05.
        for (++at; at < t.size() && t[at] >= L'0' && t[at] <= L'9'; ++at) {
            fraction += (t[at] - L'0') * scale;
            scale /= 10;
        }
    }
    int offset = 0;
    if (at < t.size()) {
        if (t[at] == L'Z' && at + 1 == t.size()) {
            // UTC
        } else if ((t[at] == L'+' || t[at] == L'-') && t.size() == at + 6 && t[at + 3] == L':') {
            int oh = 0, om = 0;
            if (!Digits(t, at + 1, 2, &oh) || !Digits(t, at + 4, 2, &om)) return false;
            // Subtracted at the end, as local time east of UTC is ahead: 08:00:00+08:00 has offset
            // 28800 and comes out as 00:00 UTC.
            offset = (oh * 60 + om) * 60 * (t[at] == L'+' ? 1 : -1);
        } else {
            return false;
        }
    }
    *seconds = static_cast<double>(DaysFromCivil(year, month, day)) * 86400 + hour * 3600 + minute * 60 + second +
               fraction - offset;
    return true;
}

}  // namespace lmj
