#pragma once
// The records of the relay of human agents' replies (registered cloud sessions, queued agent
// replies, the memory of the last reply relayed into a session, the chat memory) and the two
// pure decisions of the relay: where a reply may be typed, and whether a doubtful one waits
// for a rescan instead of becoming a draft.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "engine/identity.h"
#include "services/llm_client.h"

namespace lmj {

// One cloud session the engine posted a buyer message to.
struct CloudSession {
    std::wstring session_id;                // the platform's id (also the registry key)
    std::wstring visitor_id;                // the engine's visitor id at the first registration
    std::wstring display_name;              // the visitor's display name at the last registration
    std::vector<std::wstring> buyer_lines;  // NormalizeName forms of the buyer's last lines
    IdentitySnapshot identity;              // the engine's identity at the last registration
    double registered_at = 0;               // NowSeconds of the last registration
    int64_t epoch = 0;                      // conversation epoch at the last registration
    bool primed = false;                    // agent messages present at the first successful poll were taken as seen
};

// One agent message waiting to be typed to its buyer.
struct AgentReply {
    std::wstring session_id;
    std::wstring visitor_id;
    std::wstring display_name;
    std::wstring text;  // the agent's message, cleaned
    std::vector<std::wstring> buyer_lines;
    IdentitySnapshot identity;
    std::wstring message_key;  // "id:" + the platform's id, else created_at|NormalizeName(text)#occurrence
    double session_time = 0;   // the session's registered_at when the message was found
    int64_t epoch = 0;         // the session's epoch when the message was found
    double received_at = 0;    // when the message was found
    int attempts = 0;          // rescans already waited for
    double due_at = 0;         // not to be delivered before this time; 0 = now
};

// The last reply relayed into a session.
struct ConfirmedSession {
    bool confirmed = false;
    int64_t epoch = 0;  // conversation epoch when that reply was typed
    double sent_at = 0;
    std::wstring last_text;
};

// The last few chat turns, oldest first.
struct ChatMemory {
    size_t limit = 12;
    std::deque<ChatTurn> turns;

    // Appends the turn and drops the oldest while more than `limit` are kept.
    void Append(const std::string& role, const std::wstring& text);
};

// Where an agent reply may go: 0 send (the session's buyer is confirmed on screen: its identity
// hashes, or without them its lines), 1 send on trust (a fresh session in the same epoch, or a
// session that received a relayed reply within the sticky window), 2 do not send (switched
// buyer, another session's buyer on screen, sticky trust off or expired). The last relayed
// reply being visible is not weighed: a short common prefix proves nothing about the buyer.
int DecideAgentReplyTarget(bool line_match, bool last_reply_visible, bool switched, bool confirmed,
                           double confirmed_age, double sticky_seconds, bool sticky_enabled, bool fresh_same_epoch,
                           bool shared_line);

// True when a reply that could not be placed waits for a rescan: no confirmed switch, no other
// buyer on screen, a fresh session, fewer than max_attempts (at least 1) rescans so far and an
// elapsed time within 0 ... window (window positive).
bool CanRetryAgentReply(bool switched, bool shared, bool fresh, int attempts, int max_attempts, double elapsed,
                        double window);

// Seconds since 1970 of a platform time stamp "YYYY-MM-DDThh:mm:ss[.fff][Z|+hh:mm|-hh:mm]" (a
// blank may stand for the T; no zone means UTC); false when the text has another form.
bool ParseCreatedAt(const std::wstring& text, double* seconds);

}  // namespace lmj
