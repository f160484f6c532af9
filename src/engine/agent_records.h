// The records of the agent-reply relay and its two pure decisions.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "engine/identity.h"
#include "services/llm_client.h"

namespace lmj {

struct CloudSession {
    std::wstring session_id;
    std::wstring visitor_id;
    std::wstring display_name;
    std::vector<std::wstring> buyer_lines;
    IdentitySnapshot identity;
    double registered_at = 0;
    int64_t epoch = 0;
    bool primed = false;
};

struct AgentReply {
    std::wstring session_id;
    std::wstring visitor_id;
    std::wstring display_name;
    std::wstring text;
    std::vector<std::wstring> buyer_lines;
    IdentitySnapshot identity;
    std::wstring message_key;
    double session_time = 0;
    int64_t epoch = 0;
    double received_at = 0;
    int attempts = 0;
    double due_at = 0;
};

struct ConfirmedSession {
    bool confirmed = false;
    int64_t epoch = 0;
    double sent_at = 0;
    std::wstring last_text;
};

struct ChatMemory {
    size_t limit = 12;
    std::deque<ChatTurn> turns;
    void Append(const std::string& role, const std::wstring& text);
};

int DecideAgentReplyTarget(bool line_match, bool last_reply_visible, bool switched, bool confirmed,
                           double confirmed_age, double sticky_seconds, bool sticky_enabled,
                           bool fresh_same_epoch, bool shared_line);
bool CanRetryAgentReply(bool switched, bool shared, bool fresh, int attempts, int max_attempts,
                        double elapsed, double window);

}  // namespace lmj
