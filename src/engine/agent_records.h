#pragma once
// The records of the relay of human agents' replies (registered cloud sessions, queued agent
// replies, the memory of the last reply relayed into a session, the chat memory) and the two
// pure decisions of the relay: where a reply may be typed, and whether a doubtful one waits
// for a rescan instead of becoming a draft.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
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
    bool awaiting_agent = false;            // the cloud handed the buyer to a human: followed while they talk
    double last_agent_at = 0;               // when the session's agent last wrote (NowSeconds); 0: not yet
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

// An agent message that is for the merchant to send: what of it can be shown, and why.
struct AgentDraft {
    std::wstring context;  // the relay's label, with the picture or file it carried
    std::wstring text;     // the message's text (a picture's caption; cut when it was too long)
    std::wstring reason;
    std::wstring note;  // the log line that says what arrived
    std::wstring visitor_id;
    std::wstring display_name;
    IdentitySnapshot identity;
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

// What becomes of one message of a session's listing. Only the human agent's messages are for
// the buyer. kRelay: text, typed to the buyer. kMedia: a picture or a file (a media type or
// address), which the assistant cannot send: the merchant gets it, with its caption. kTooLong:
// more than max_units of text, which would go out cut: the merchant gets it. kNoText: neither
// text nor media, nothing to send (said, not drafted).
enum class AgentMessageKind { kNotAgent, kNoText, kRelay, kMedia, kTooLong };
// text: the message's content on one line, trimmed, not cut.
AgentMessageKind ClassifyAgentMessage(const std::wstring& sender, const std::wstring& text, bool has_media,
                                      int max_units);

// True while a session handed to a human agent is followed: the conversation with the human
// goes on until ttl seconds have passed since the agent last wrote or the session was last
// registered, whichever is later. An agent's answer does not end it: their second and later
// messages come too.
bool AwaitsAgent(const CloudSession& session, double now, double ttl);

// The sessions one poll asks about, most recent registration first: the `newest` most recently
// registered less than ttl ago, and every session handed to a human that is still followed
// (AwaitsAgent), however many came after.
std::vector<std::wstring> SessionsToPoll(const std::map<std::wstring, CloudSession>& sessions, double now, double ttl,
                                         size_t newest);

// The session a registry over its cap gives up, or empty: the least recently registered (first
// in key order among equal times) that does not await its agent and is not `keep` (the one just
// registered). Sessions awaiting their agent stay beyond the cap.
std::wstring SessionToEvict(const std::map<std::wstring, CloudSession>& sessions, const std::wstring& keep, double now,
                            double ttl, size_t cap);

// The session that stops awaiting its agent when more than `cap` do, or empty: the least
// recently registered of them, never `keep`. It bounds what one poll asks.
std::wstring AwaitingBeyondCap(const std::map<std::wstring, CloudSession>& sessions, const std::wstring& keep,
                               double now, double ttl, size_t cap);

// Seconds since 1970 of a platform time stamp "YYYY-MM-DDThh:mm:ss[.fff][Z|+hh:mm|-hh:mm]" (a
// blank may stand for the T; no zone means UTC); false when the text has another form.
bool ParseCreatedAt(const std::wstring& text, double* seconds);

}  // namespace lmj
