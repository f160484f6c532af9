// Engine: the reply engine, the heart of the assistant. It owns the running configuration,
// every service client, the OCR engine, the detectors, the rate guard, the relogin guard, the
// drafts, the counters, the in-memory log and all conversation state, and six worker threads:
// the engine thread (the notification main loop) and five background threads (agent-reply
// listener, prevent-sleep keeper, knowledge synchronisation, relogin watch, workbench watch),
// plus short-lived workers for the OCR start, the manual reconnect and manual draft sends. Every
// wait of these threads ends at once on its stop. Nothing goes from the engine to the user
// interface: the main window polls GetSnapshot, TakeUserAlert, TakeReconnectResult and
// TakeDraftSendResult and calls the operations below.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/json_value.h"
#include "core/signal_event.h"
#include "engine/agent_records.h"
#include "engine/buyer_memory.h"
#include "engine/engine_rules.h"
#include "engine/guard.h"
#include "engine/identity.h"
#include "engine/pending_rows.h"
#include "engine/repeat_suppressor.h"
#include "services/knowledge_base.h"
#include "services/llm_client.h"
#include "services/llm_verify_gate.h"
#include "services/yorin_client.h"
#include "workbench/bitmap.h"
#include "workbench/chat_blocks.h"
#include "workbench/desktop_seam.h"
#include "workbench/notify_detector.h"
#include "workbench/ocr_engine.h"
#include "workbench/relogin_guard.h"
#include "workbench/trigger_look.h"
#include "workbench/window_helpers.h"

namespace lmj {

// One entry of the engine's in-memory log.
struct LogEntry {
    double time = 0;
    int64_t seq = 0;
    std::wstring level;  // "info", "warn" or "error"
    std::wstring text;
};

// A reply awaiting the user.
struct Draft {
    std::wstring id;
    std::wstring context;  // the conversation label and the buyer's message, or the agent's name
    std::wstring reply;
    std::wstring reason;
    std::wstring keyword;
    double created = 0;
    std::wstring status = L"pending";  // "pending", "sent", "blocked" or "dismissed"
    // The buyer the draft belongs to, so a manual send can be checked against the screen and
    // the confirm box can name the buyer.
    std::wstring visitor_id;
    std::wstring display_name;
    IdentitySnapshot identity;
};

// Whom a draft is for: the conversation's visitor, its display name and its on-screen identity.
struct DraftBuyer {
    std::wstring visitor_id;
    std::wstring display_name;
    IdentitySnapshot identity;
};

// Counter indexes.
enum EngineCounter : int {
    kCounterReplied = 0,
    kCounterDrafts = 1,
    kCounterBlocked = 2,
    kCounterErrors = 3,
    kCounterCloudPosts = 4,
    kCounterReserved = 5,
    kCounterAgentRelayed = 6,
    kCounterCount = 7,
};

// What the main window polls.
struct EngineSnapshot {
    bool running = false;
    std::wstring status;
    std::wstring mode;
    int counters[kCounterCount] = {0, 0, 0, 0, 0, 0, 0};
    bool reply_llm_ready = true;
    bool cloud_enabled = false;
    bool cloud_ready = false;
    std::wstring cloud_note;
    int sent_today = 0;
    bool guard_paused = false;
    std::wstring pause_reason;
    std::wstring ocr_label;
    std::wstring last_notification;
    int notification_hits = 0;
    std::vector<LogEntry> log_entries;
    std::vector<Draft> pending_drafts;
    bool workbench_found = false;
    // The readiness line of DescribeWorkbench for the window this snapshot found, made without
    // any input (a status refresh must never move the pointer) and kept while that window is.
    std::wstring workbench_description;
    std::wstring relogin_status;
    bool relogin_enabled = true;
};

// One reply from the source chain: the text and where it came from ("kb", "yorin", "human",
// "error" or "none"; only the first two carry text).
struct ReplyResult {
    std::wstring text;
    std::wstring source;
};

// One background thread of the engine.
struct ThreadSlot {
    std::thread thread;
    std::atomic<bool> running{false};
    // Asks the body to return. Every wait of the body sleeps on it, so it ends at once.
    SignalEvent stop;
    // Set when the body has returned (and while no thread was ever started), so a stop can wait
    // for it with a bound and a join never blocks.
    SignalEvent ended{true};
    // The last thread of the slot ended by an exception.
    std::atomic<bool> failed{false};
    bool Alive() const { return !ended.IsSet(); }
};

// A one-off job on a thread of its own (the manual reconnect, a manual draft send) whose result
// the main window collects by polling. The value holds the job's input until the job replaces
// it with its result.
template <typename Value>
class EngineJob {
public:
    ThreadSlot slot;

    // Keeps the input and runs launch, which starts the slot's thread; false while a job runs
    // or when launch refuses.
    bool Start(const Value& input, const std::function<bool()>& launch) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (slot.running.load()) return false;
        done_ = false;
        value_ = input;
        return launch();
    }
    // The input, for the job's thread.
    Value Input() {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }
    // The job's last step: its result, and the slot free again.
    void Finish(const Value& result) {
        std::lock_guard<std::mutex> lock(mutex_);
        value_ = result;
        done_ = true;
        slot.running = false;
    }
    // The result of a finished job, once. A job that ended by an exception left none; it was
    // reported, and `lost` stands for it so nobody waits any longer.
    bool Take(Value* out, const Value& lost) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!done_) {
            if (!slot.failed.load() || slot.running.load()) return false;
            slot.failed = false;
            value_ = lost;
        }
        done_ = false;
        if (out != nullptr) *out = value_;
        return true;
    }

private:
    std::mutex mutex_;
    bool done_ = false;
    Value value_;
};

// A manual send of one draft and how it ended.
struct DraftSend {
    std::wstring id;
    std::wstring edited;
    bool skip_guard = true;
    bool sent = false;
};

// Test and self-test hooks. The assistant builds its engine with the defaults.
struct EngineOptions {
    std::wstring config_path;          // empty: config.json beside the executable
    std::wstring data_dir;             // knowledge.md and local_kb.json; empty: beside the executable
    OcrRecognizerFactory ocr_factory;  // empty: the system's OCR
    OcrEngineLimits ocr_limits;
    DesktopSeam seam;               // detectors and relogin guard
    std::function<double()> clock;  // empty: NowSeconds
    GuardClock guard_clock;
};

// One look at the open conversation: the chat area's picture and the pictures of the two
// identity regions with their hashes, taken right before and again right after the chat (a
// switch in between means the look is taken again), so the identity is the buyer whose chat
// it is. Whatever is decided from the chat is checked against both before typing.
struct ChatCapture {
    Bitmap picture;
    ScreenRect rect;
    Bitmap shop;
    Bitmap buyer;
    IdentitySnapshot identity;  // the hashes only; the names are read when needed
    // No picture, because the conversation kept switching while it was taken (said in the log).
    bool unsettled = false;
    // Whose conversation the chat is, once it was read (the hashes and the chat's lines): every
    // memory of what this read leads to is that buyer's. Not Known before the read.
    BuyerRef whose;
};

// The conversation a sequence of input is meant for, as it was seen when the engine decided to
// type: every click into it and every key typed into it is checked against this right before
// it is made, inside the input lock. The chat area is compared with the chat as read, and,
// with the buyer's hashes, the identity regions too: look-alike buyers share their identity
// regions, never their chat.
struct SendTarget {
    std::wstring label;         // for the log
    IdentitySnapshot identity;  // the hashes of the conversation's buyer and shop
    Bitmap chat;                // the chat area as read
    ScreenRect chat_rect;       // where it was taken
    // The buyer's line the text answers (empty: none in particular, as a text of the merchant's):
    // an earlier send of the same text counts as made only below it.
    std::wstring answers;
};

// Everything one chat read hands to the hint fallback.
struct ChatRead {
    std::wstring label;
    std::wstring key;
    std::wstring preview;
    std::vector<ChatBlock> clean;
    ChatCapture screen;
    std::vector<ChatBlock> all;  // every block of the read, either side (where its lines stand)
    // Where the trigger's click (if any) left the workbench.
    ClickLanding landing = ClickLanding::kNoClick;
};

class Engine {
public:
    Engine();
    explicit Engine(const EngineOptions& options);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // ---- lifecycle -----------------------------------------------------------------------
    void Start();
    // Asks the engine thread to end and waits for it (bounded by the thread's own waits, which
    // all end on the stop); for callers that may wait. The main window uses RequestStop and
    // FinishStop instead.
    void Stop();
    void Restart();
    // Asks the engine thread to end and returns at once.
    void RequestStop();
    // Never waits: joins the engine thread once it has ended and sets the status "已停止"; true
    // when no engine thread is left running (or a start came in meanwhile), false to try later.
    bool FinishStop();
    // The program is ending: no thread may start after this, and every thread is asked to end
    // (the watches, the engine thread, the listener, the keeper, the sync). Returns at once;
    // the destructor joins them.
    void BeginShutdown();
    // Every thread of the engine has ended (after BeginShutdown: the destructor will not wait).
    bool AllThreadsEnded();
    void StartAgentListener();
    void StartPreventSleep();
    void StartReloginWatch();
    void StartWorkbenchWatch();
    // Whether OCR is ready, starting it the first time (once per engine; a failed start stays
    // failed). A caller whose thread is asked to stop gets false at once, and the start goes
    // on for whoever asks next.
    bool EnsureOcr();
    // Whether automatic replies run: the engine thread runs and was not asked to stop.
    bool IsRunning() const { return engine_slot_.running.load() && !engine_slot_.stop.IsSet(); }
    // The prevent-sleep switch as last set.
    bool PreventSleepEnabled() const { return prevent_sleep_enabled_.load(); }

    // ---- settings ------------------------------------------------------------------------
    Config& config() { return config_; }
    void ApplyConfig(const JsonValue& patch);
    void ReloadSettings();
    void SetPreventSleep(bool on);
    void TogglePause(const std::wstring& reason);

    // ---- status, log, alerts -------------------------------------------------------------
    void Log(const std::wstring& level, const std::wstring& text);
    void RaiseUserAlert(const std::wstring& text);
    bool TakeUserAlert(std::wstring* out);
    EngineSnapshot GetSnapshot();

    // ---- drafts and manual sends ---------------------------------------------------------
    // A draft for the buyer of the current conversation.
    Draft AddDraft(const std::wstring& context, const std::wstring& reply, const std::wstring& reason,
                   const std::wstring& keyword);
    // A draft for a given buyer (an agent reply's session).
    Draft AddDraftFor(const std::wstring& context, const std::wstring& reply, const std::wstring& reason,
                      const std::wstring& keyword, const DraftBuyer& buyer);
    // Types the draft into the workbench and marks it sent; false (the draft kept) when it was
    // not typed. Waits for the input lock and pauses after the paste, possibly for minutes:
    // for worker threads and self-tests, never the user interface.
    bool SendDraft(const std::wstring& id, const std::wstring& edited, bool skip_guard);
    // SendDraft on a worker thread of the engine: false when a manual send is still running or
    // the program is ending. The outcome is collected with TakeDraftSendResult.
    bool StartDraftSend(const std::wstring& id, const std::wstring& edited, bool skip_guard);
    bool TakeDraftSendResult(DraftSend* out);
    bool DismissDraft(const std::wstring& id);
    // Types a text of the user's into the open conversation; as SendDraft, for worker threads
    // and self-tests only.
    bool SendCustom(const std::wstring& text);
    // Every draft the engine keeps, pending or not (tests and diagnostics).
    std::vector<Draft> AllDrafts();

    // ---- the workbench -------------------------------------------------------------------
    // The one sequence that types into the workbench: the reply goes only into the target's
    // conversation (checked after the click into the input box, right before the paste, and
    // again right before the send key) and only into an empty input box (or one holding the
    // assistant's own unsent text). re_edit selects whatever the box holds first. kSent only
    // when the workbench was seen to send it (JudgeSendKey); the merchant's clipboard is
    // theirs again when it returns.
    SendOutcome SendReply(const SendTarget& target, const std::wstring& text, bool re_edit);
    // What SendReply types for the text (TypedReplyText within max_reply_chars): callers log,
    // count and remember a reply as this.
    std::wstring TextToType(const std::wstring& text);
    // The target of a reply to the buyer of that look at the conversation.
    static SendTarget TargetOf(const ChatCapture& screen, const std::wstring& label);
    // The conversation open now (its hashes, and the chat area): the target of a text the user
    // sends to whoever is open.
    SendTarget OpenConversationTarget(const std::wstring& label);
    bool EnsureWorkbench();
    bool FindWorkbench();
    HWND WorkbenchWindow();
    // The kept workbench window while it still is one with the configured title; otherwise
    // one lookup, whose result is kept (null when there is none).
    HWND LocateWorkbench();
    ScreenRect RegionFromConfig(const std::string& key, bool* ok);
    bool ResolveInputPoint(const std::string& key, int* x, int* y);
    // The readiness line; may nudge the cursor when an integrity level cannot be read and no
    // other sequence of input holds the input lock. Never waits for that lock.
    std::wstring DescribeWorkbench();
    // Clears the service prompt over the target's conversation: kCleared when it was there and
    // has gone (the input box then holds the text the prompt stopped), kStillShown when it is
    // still up after its handling (nothing may be clicked under it), kNone when it was not seen.
    enum class PromptCheck { kNone, kCleared, kStillShown };
    PromptCheck HandleServicePrompt(const SendTarget& target);
    // One look: the service prompt is shown now.
    bool ServicePromptShown();
    // Whether synthetic input reaches the desktop (a cursor nudge, under the input lock); false
    // when it is refused or the calling worker is asked to stop.
    bool ProbeSyntheticInput();
    // Whether synthetic input reaches the workbench's window (CheckInputPrivilege), detail saying
    // why; when only input can tell, the cursor nudge is made here, under the input lock.
    bool InputReachesWorkbench(HWND workbench, std::wstring* detail);
    IdentitySnapshot CaptureIdentity();
    // The two region hashes only, without reading names: cheap enough for the UI thread.
    IdentitySnapshot CaptureIdentityHashes();
    std::wstring ProbeNotifyRegion();
    ReloginResult ReconnectNow();
    // ReconnectNow on a worker thread of the engine (the click waits for the input lock and
    // the dialog): false when one is still running or the program is ending. The result is
    // collected with TakeReconnectResult.
    bool StartReconnect();
    bool TakeReconnectResult(ReloginResult* out);

    // ---- for the diagnostic dumps, on an engine whose threads were never started ------------
    OcrEngine& ocr() { return ocr_; }
    ReloginGuard& relogin_guard() { return relogin_; }
    // The pending-list rows handled lately: row key -> when.
    std::map<std::wstring, double> HandledPendingRows() const { return pending_dedupe_; }

    // ---- the reply path (engine thread; public for the self-tests) ----------------------
    ReplyResult AskCloud(const std::wstring& text);
    KbMatch SearchKnowledge(const std::wstring& text);
    // deferred_only: only a row of a message left to the list is opened.
    void ScanPendingQueue(bool deferred_only = false);
    // announced: a trigger (popup, row, badge, notice) announced a message in the conversation
    // it opened, which is then answered however many unseen lines stand around it; without one
    // (the scan of whatever is open) a burst of more than four is an old conversation, noted.
    bool ReadChatRegion(const std::wstring& label, const std::wstring& key, const std::wstring& preview, bool announced,
                        bool trust_preview);
    // shown: how the read showed the lines with the message's words (MarkOfWords), kept with
    // the message once it is handled, so that a line more is told as a new message. merged: the
    // buyer's other new lines read with it, which go in its round (each is checked for the block
    // keywords as a message of its own).
    bool ProcessBuyerMessage(const std::wstring& text, const std::vector<std::wstring>& context,
                             const std::wstring& label, const std::wstring& key, const ChatCapture& screen,
                             const std::wstring& preview, const LineMark& shown = LineMark(),
                             const std::vector<std::wstring>& merged = {});
    // conversation: the book's id of the message's conversation (BuyerRef::conversation), which
    // tells look-alike buyers apart; without it a buyer without hashes is told by a line in
    // common with the last message.
    void ResolveVisitor(const std::wstring& text, const std::vector<std::wstring>& context,
                        const IdentitySnapshot& snapshot, const std::wstring* conversation = nullptr);
    bool CheckRepeat(const std::wstring& buyer, const std::wstring& reply, std::wstring* reason);
    void RecordReply(const std::wstring& buyer, const std::wstring& reply);
    // The holding reply for the buyer of that look at the conversation, typed only while the
    // screen still shows that buyer.
    bool SendFallbackReply(const std::wstring& label, const std::wstring& reason, const ChatCapture& screen);
    // handed_over: the cloud said a human agent took the conversation; the session is then
    // followed until its agent answered or its time ran out, however many sessions come after.
    void RegisterCloudSession(const std::wstring& session_id, bool handed_over = false);
    bool SyncKnowledgeBase();
    bool RelayAgentReply(AgentReply& reply, bool* retry);
    void DeliverAgentReplies();

    // The conversation epoch (moves on every buyer switch).
    int64_t ConversationEpoch() const { return conversation_epoch_.load(); }
    // Copies of conversation state, for the identity dump and the tests.
    std::wstring VisitorId();
    std::wstring DisplayName();
    // Folder of knowledge.md and local_kb.json joined with the name.
    std::wstring DataPath(const std::wstring& name) const;
    double Now() const;

private:
    friend class EngineTestAccess;

    // Thread bodies.
    void Run();
    void AgentListenerLoop();
    void PreventSleepLoop();
    void ReloginWatchLoop();
    void WorkbenchWatchLoop();
    void KbSyncLoop();
    void ReconnectJob();
    void DraftSendJob();
    // Starts the OCR engine: the first caller of EnsureOcr runs it on a thread of its own, so a
    // caller asked to stop can give up waiting while the start goes on for the next one.
    void OcrStartJob();
    void StartKbSync();
    // Start with or without lifting a leftover manual pause (only a start the user asked for
    // lifts it; the workbench watch's automatic restart does not). False when nothing started.
    bool StartEngineThread(bool user_requested);
    // Starts a background thread once per engine (again after it ended by an exception).
    bool StartBackground(ThreadSlot& slot, const wchar_t* name, void (Engine::*body)(), const wchar_t* started_log);
    // Runs the body on the slot's thread with the slot's stop as the thread's stop signal; an
    // exception ends it reported. False, and no thread, once shutdown has begun.
    bool Launch(ThreadSlot& slot, const wchar_t* name, void (Engine::*body)());
    void ReportThreadFailure(ThreadSlot& slot, const wchar_t* name, const std::exception_ptr& error);
    // A user's start brings back the background threads that ended by an exception.
    void RestartFailedBackground();
    // Sets the slot's stop flag and waits for its thread with the calling thread kept
    // responsive, then joins it.
    void StopAndJoin(ThreadSlot& slot);
    // Every slot, in the order the destructor joins them.
    std::array<ThreadSlot*, 9> Slots();
    // The cloud mutex, waited for in short timed tries (it may be held across a whole request
    // with its retries). A worker asked to stop does not get it: the lock does not own the
    // mutex then, and nothing more goes to the cloud.
    std::unique_lock<std::timed_mutex> LockCloud();

    // Settings steps shared by construction, ApplyConfig and ReloadSettings.
    void ConfigureLlm();
    void ConfigureCloud();
    void LoadAiSettings();
    void ConfigureGuard();
    std::vector<std::wstring> ConfiguredBlockKeywords() const;

    // The main loop and what it calls.
    void NotifyLoop(bool hybrid);
    void TakeNotifyBaseline();
    void HandleNotification(const NotifyHit& hit);
    // The workbench asks again for a reply to the message (its countdown started anew): every
    // memory of it goes, the handled one too, so it may be answered again.
    void ForgetMessage(const std::wstring& text);
    // A row of these words left the "待回复" list: the list's and the hints' memories of them
    // go, so a row with these words seen later is opened as a new one. Whether the message was
    // handled stays: a draft or an answer given through the row does not become unanswered
    // because opening or answering it took the row away, and a popup announcing the message
    // again leaves it alone.
    void ForgetListedMessage(const std::wstring& key);
    // Forgets the row slots of these words (handled and opened).
    void ForgetPendingSlots(const std::wstring& key);
    bool HandleHintFallback(const ChatRead& read, const std::wstring& reason);
    // The lines with the text count as seen for that buyer as the read showed them (for every
    // buyer without an entry of their own when nobody is known).
    void RememberSeenMessage(const std::wstring& text, const BuyerRef& buyer, const LineMark& shown);
    // The conversation key's latest buyer line, with the buyer it came from.
    void RememberLastBuyerMessage(const std::wstring& conversation, const std::wstring& text, const BuyerRef& buyer);
    // The steps of ReadChatRegion: the chat captured (false, logged, when it cannot be read),
    // a garbled read retried at other scales, an empty read looked at again, and the buyer
    // blocks this buyer has not been seen writing (every line of the read is seen afterwards).
    bool CaptureForRead(const std::wstring& label, ChatCapture* screen);
    void RetryGarbledRead(const Bitmap& picture, const std::wstring& label, std::vector<ChatBlock>* all,
                          std::vector<ChatBlock>* buyer);
    void RecoverEmptyRead(const std::wstring& label, ChatCapture* screen, std::vector<ChatBlock>* all,
                          std::vector<ChatBlock>* clean);
    std::vector<const ChatBlock*> UnseenBlocks(const ChatRead& read, const BuyerRef& buyer);
    // The steps of ProcessBuyerMessage: the text screened and verified (false, logged, when it
    // is no buyer message), and the reply typed after the repeat, guard and screen checks; false
    // with the cause when it must become a draft.
    bool ScreenMessageText(const std::wstring& text_in, const std::wstring& label, const std::wstring& preview,
                           std::wstring* text);
    // text: the buyer's message the reply answers.
    bool TypeAnswer(const std::wstring& reply, const std::wstring& text, const std::wstring& label,
                    const std::wstring& key, const ChatCapture& screen, DraftCause* cause, std::wstring* detail);
    // The reply becomes a draft for the current buyer and the message counts as handled for the
    // buyer it came from, so neither its popup nor its row drafts it again.
    void KeepDraft(const std::wstring& context, const std::wstring& reply, const std::wstring& reason,
                   const std::wstring& keyword, const BuyerRef& buyer, const std::wstring& text,
                   const std::wstring& preview, const LineMark& shown);
    // The steps of RelayAgentReply: what the screen and the session records say (and the
    // identity open now), and the bookkeeping of a relayed reply.
    RelayFacts RelayFactsFor(const AgentReply& reply, const ChatCapture& screen, double now, double active, bool fresh,
                             IdentitySnapshot* open);
    void NoteRelayed(const AgentReply& reply);
    // The steps of ScanPendingQueue: the list read with its header line (false when there is
    // none to act on).
    bool ReadPendingList(ScreenRect* region, Bitmap* picture, std::vector<OcrLine>* lines, int* header);
    // One read of the list and at most one row opened; kListMoved when the row changed before
    // the click (nothing was clicked), so the list is to be read again.
    enum class PendingScan { kDone, kListMoved };
    PendingScan ScanPendingList(bool last_read, bool deferred_only);
    // The steps of ScanPendingList, in their order (engine_pending.cpp).
    struct PendingList {
        ScreenRect region;
        Bitmap picture;
        std::vector<OcrLine> lines;
        std::vector<PendingRow> rows;        // point into lines
        std::vector<std::wstring> row_keys;  // CanonicalHintKey of each row
        PendingListRead read;                // what the read tells the messages left to the list
    };
    // The list read and its rows (false when there is no row to act on; the messages left to
    // the list are settled when the list is seen without them).
    bool ReadListRows(PendingList* list);
    // What the rows' words tell: rows that left or moved lose their memories.
    void NoteListedRows(const PendingList& list);
    // Why each row waits (the handled ones said once), and the row to open: a message the
    // assistant left here first.
    int ChooseListRow(PendingList* list, bool deferred_only, double now);
    // The row clicked (kClicked), or why not, said and settled.
    TriggerClick OpenListRow(const PendingList& list, int chosen, bool last_read, PendingScan* scan);
    // The conversation the row opened read with the row's words, and the row's memories set by
    // what became of its message.
    void ReadOpenedRow(PendingList* list, int chosen, double now);
    // A message left to the pending list (its trigger opened another conversation, or its row
    // was listed when the engine started): the list is read for it soon, popups or not.
    void DeferToPendingList(const std::wstring& words, bool listed);
    // The deferred messages' fates after a read of the list (or a pass without one), each said.
    void SettleDeferrals(const PendingListRead& list, double now);
    // The rows listed at the start: every one is a message that arrived unseen.
    void DeferListedRows();
    // A trigger's own round handled the message of these words: whatever waited for its row is
    // settled, said once each.
    void SettleDeferralsHandled(const std::wstring& words);
    PendingClock PendingClockAt(double now, double last_notification) const;
    static constexpr int kPendingReads = 3;
    // The steps of HandleHintFallback: a click that left the same buyer open becomes a draft
    // (once), the conversation's last buyer line of the last minutes, and the answer of a hint
    // with its outcome remembered (true when the message reached the cloud, was answered or was
    // kept as a draft: it has its end).
    void DraftUnswitchedClick(const ChatRead& read);
    std::wstring RecentBuyerLine(const ChatRead& read, double now);
    bool AnswerHint(const ChatRead& read, const std::wstring& text, const std::wstring& key_suffix,
                    const std::wstring& hint_key, double now);
    // Says why a message of the read is skipped, once per message: for its buyer (nobody known:
    // by its words alone), again only once the chat shows a new line with its words.
    void SaySkipOnce(const std::wstring& label, const std::wstring& reason, const BuyerRef& buyer,
                     const std::wstring& words_key, const std::wstring& text, const LineMark& shown, double now);
    // stop_grace_ms: as OcrEngine::Recognize.
    std::vector<ChatBlock> OcrChatBlocks(const Bitmap& picture, double scale, int stop_grace_ms = 0);
    std::vector<ChatBlock> DropNoiseLines(const std::vector<ChatBlock>& blocks, bool log);
    std::wstring VerifyOcrText(const std::wstring& text, const std::wstring& label, bool* not_buyer);
    // The two identity regions' pictures; false when the regions are not configured or the
    // workbench is missing.
    bool CaptureIdentityPictures(Bitmap* shop, Bitmap* buyer);
    // The chat area with the identity regions taken right before and right after it; when
    // they differ (the conversation switched meanwhile) it is all taken again, a few times at
    // most. The picture is not valid (and error says why) when the chat area could not be
    // captured or the conversation kept switching (unsettled, logged).
    ChatCapture CaptureChat(const ScreenRect& rect, std::wstring* error);
    static constexpr int kChatCaptureTries = 3;
    // The hashes of two identity pictures (no names).
    static IdentitySnapshot HashesOf(const Bitmap& shop, const Bitmap& buyer);
    // The hashes of the two identity pictures and the shop name and nickname read from them.
    IdentitySnapshot IdentityFromPictures(const Bitmap& shop, const Bitmap& buyer);
    // Right before typing: the chat area may have changed by at most
    // multi_shop.max_diff_before_send percent from the reference, and the buyer region must
    // still show the identity read (when it had a buyer hash).
    ScreenCheck CheckScreenBeforeSend(const Bitmap& reference, const ScreenRect& rect, const IdentitySnapshot& identity,
                                      std::wstring* error);
    std::wstring ReadShopName(const Bitmap& picture);
    std::wstring ReadBuyerNickname(const Bitmap& picture, bool loose);
    bool DeferAgentReply(AgentReply& reply, bool* retry, const std::wstring& label, bool fresh, double elapsed,
                         int tries, double window, const std::wstring& reason, bool retryable, bool switched,
                         bool shared, bool alert);
    void AgentPoll(double* last_fetch_warning);
    // Takes one listing of a registered session: the new agent messages in it, in order; the
    // agent messages taken as the session's history at its first listing are said in notes.
    // Agent messages that cannot be typed (a picture or file, a text over max_reply_chars) come
    // back in drafts, for the merchant.
    std::vector<AgentReply> TakeAgentMessages(CloudSession& session, const SessionMessageList& listing, double now,
                                              std::vector<std::wstring>* notes = nullptr,
                                              std::vector<AgentDraft>* drafts = nullptr);
    // True (and a warning) when the logged-out dialog is up: nothing may be clicked or read.
    bool ReloginDialogInTheWay(const std::wstring& label);
    // Waits (stoppable) until the logged-out dialog has been gone long enough for the workbench
    // to repaint; false after the stop or when it stays up. `then`: what waits for it (读取, 发送).
    bool WaitReloginDialogGone(const std::wstring& label, const std::wstring& then = L"读取");
    static constexpr double kReloginRepaintSeconds = 1.5;
    // How long after the dialog was last seen its words in a chat picture are taken for its
    // remains, and how often the chat is captured again for them to go.
    static constexpr double kReloginRemainsSeconds = 15;
    static constexpr int kReloginRemainsReads = 5;
    // How long a read waits for a workbench minimised or hidden right after the click that
    // opened the buyer's conversation.
    static constexpr int kWorkbenchBackWaitMs = 20000;
    bool WaitWorkbenchUsable(const std::wstring& label);
    bool ReadPastReloginRemains(const std::wstring& label, ChatCapture* screen, std::vector<ChatBlock>* all);
    static constexpr int kReloginWaitMs = 20000;
    // Whether the last click of a notification or pending row opened another conversation than
    // the one open before it (trigger_before_), judged by the look taken after it.
    ClickLanding TriggerClickLanding(const ChatCapture& after);
    // The open conversation as it is now: the chat area with the identity regions around it;
    // only the identity hashes when the chat area cannot be taken.
    ChatCapture LookAtOpenConversation();
    // What two looks (identity hashes and chat pictures) say about the conversation each shows.
    ConversationSigns SignsBetween(const IdentitySnapshot& first, const Bitmap& first_chat,
                                   const IdentitySnapshot& second, const Bitmap& second_chat);
    // One click on a trigger (the popup, a pending row, a notice) under the input lock, first
    // bringing the workbench to the front (and waiting settle_ms) when asked and it is not in
    // front. With a look, the trigger must still show what was read right before the click.
    // Only once the merchant at the desktop has paused (waited for while the trigger lasts),
    // and never away from the merchant's unsent words in the open conversation's input box.
    // label and text (the trigger's words) name it in the log lines.
    TriggerClick ClickTrigger(const std::wstring& label, const std::wstring& text, const TriggerLook& look, int x,
                              int y, bool bring_workbench_forward, int settle_ms);
    // One click inside the target's conversation (under the input lock held by the caller):
    // only while the workbench still shows it.
    bool ClickInConversation(const SendTarget& target, int x, int y);
    // Whether the workbench still shows the target's conversation (a fresh capture of the chat
    // area and, when the target has the buyer's hashes, of the identity regions).
    bool StillShows(const SendTarget& target);
    // Whether a text noted with these signs (the buyer's hashes, the chat as it was) was meant
    // for the target's conversation: the same check every step of a send makes.
    bool IsTargetsConversation(const IdentitySnapshot& identity, const Bitmap& chat, const SendTarget& target);
    // The input box right after the click into it: empty, holding the assistant's own unsent
    // text, or holding someone else's; kUnknown when it could not be captured.
    enum class InputBox { kEmpty, kOwnText, kOtherText, kUnknown };
    // seen: the picture of the box it judged.
    InputBox InspectInputBox(const SendTarget& target, Bitmap* seen);
    // Gives the texts pasted since the last look at the input box the chat of the conversation
    // that look was for: the paste that followed it went there.
    void PlacePastedTexts();
    // After a paste: true unless the box's text, read, is more than the pasted text (the
    // merchant typed into the box as the assistant pasted).
    bool ShowsOnlyOwnPaste(const Bitmap& box, const std::wstring& text);
    // The input box's rectangle on the screen (`input_region`, fractions of the workbench).
    bool InputBoxRect(ScreenRect* rect);
    // After a paste: the input box's picture once it shows text (waited for, bounded); the
    // empty Bitmap when it stays empty.
    Bitmap WaitForPastedText();
    // The steps of SendReply, in their order (engine_send.cpp): each looks at what it is about
    // to act on, acts, and gives an outcome when the sequence ends there (nothing: go on).
    struct SendRun;
    using SendStep = std::optional<SendOutcome>;
    // Right after the send key: whether the chat taken now is still the conversation of the chat
    // taken right before the key, allowing for the sent bubble pushing any part of it out at
    // the top (a long reply scrolls most of a full chat away), and the buyer's hashes the same.
    bool StillShowsAfterSend(const SendRun& run, const Bitmap& chat_now);
    SendStep RefuseBeforeInput(SendRun& run);
    SendStep StillTheConversation(SendRun& run, const std::wstring& when);
    SendStep SeenSentBefore(SendRun& run);
    SendStep ClearServicePrompt(SendRun& run);
    SendStep BringWorkbenchToFront(SendRun& run);
    SendStep LocateInputBox(SendRun& run);
    SendStep ClickIntoInputBox(SendRun& run);
    SendStep InspectBoxBeforePaste(SendRun& run);
    SendStep PasteReply(SendRun& run);
    SendStep CheckBeforeSendKey(SendRun& run);
    void PressTheSendKey(SendRun& run);
    SendOutcome ConfirmSent(SendRun& run);
    // After the send key: how the input box looks once the workbench had its moment (bounded),
    // and the chat pictures taken the moment it emptied.
    BoxAfterSend LookAtBoxAfterSend(SendRun& run, std::vector<Bitmap>* chat);
    // Whether those pictures show the chat changed and the text as its newest seller line
    // (kNotRead when there is nothing to read it by); newest: that line as read.
    // keyed: when the send key was pressed (a stop meanwhile ends the reading some seconds on).
    ChatAfterSend ReadChatAfterSend(const std::vector<Bitmap>& frames, const Bitmap& before, const std::wstring& text,
                                    std::wstring* newest, std::chrono::steady_clock::time_point keyed);
    // The log line (and the alert) of the send key's outcome.
    void ReportSendKey(const SendRun& run, SendOutcome outcome, BoxAfterSend box, const std::wstring& newest);
    // Remembers an unconfirmed send, forgets one seen sent.
    void NoteSendOutcome(const SendRun& run, SendOutcome outcome);
    // The workbench brought to the front (under the input lock) when it is not, then settle_ms
    // (stoppable); the notification baseline's look at the chat.
    void ShowWorkbenchInFront(int settle_ms);
    // The seam the relogin guard acts through: its dialog is brought forward and clicked here,
    // under the one input lock (given up when the thread is asked to stop).
    static DesktopSeam ReloginSeam(const DesktopSeam& seam);
    // ---- the merchant at the desktop (engine_merchant.cpp) ----
    // The merchant's hands on the keyboard and mouse: nothing is clicked (a trigger, the input
    // box) until the person at the desktop has been idle for input.user_idle_ms, as their next
    // keys would land in whatever the click opens.
    enum class MerchantWait { kPaused, kTriggerGone, kTimedOut, kStopped };
    // Waits, stop-aware and without the input lock, until the merchant has paused: at most
    // *budget_ms (what is left is written back), and while a set look still shows what it
    // showed. said: whether the wait was announced (once, with the label).
    MerchantWait WaitForMerchantPause(const std::wstring& label, const TriggerLook& look, int* budget_ms, bool* said);
    bool MerchantPaused();
    // The send's wait before its click into the input box: nothing when the merchant paused,
    // else the outcome the send ends with.
    std::optional<SendOutcome> HoldForMerchantPause(const std::wstring& head);
    // The merchant's unsent words: true (said once per trigger) when the input box of the
    // conversation open now holds words that are not the assistant's own, unless they were
    // there when the assistant's own click opened it and the merchant has not touched the
    // desktop since (the workbench keeps them where they are; the merchant is not working
    // there). Input lock held.
    bool HoldsMerchantWords(const std::wstring& label, const std::wstring& text);
    bool WordsCameWithOwnClick();
    void NoteTriggerClicked();
    // True, once, when the words that held triggers back have left the box (sent, cleared, or
    // the merchant opened another conversation): the messages left to the pending list then
    // are to be opened now.
    bool MerchantWordsGone();
    static constexpr int kTriggerPauseMaxMs = 60000;
    static constexpr int kInputBoxPauseMaxMs = 60000;
    // That buyer's message already ended (answered, drafted, with a human) within the memory's
    // window, and the chat shows no new line with its words since (shown: what it shows now).
    bool RecentlyHandled(const BuyerRef& buyer, const std::wstring& canonical_key, const LineMark& shown);
    double HandledMemorySeconds() const;
    void NoteHandledMessage(const BuyerRef& buyer, const std::wstring& text, const std::wstring& preview,
                            const LineMark& shown);
    bool HintCooling(const BuyerRef& buyer, const std::wstring& hint_key, double now);
    void NoteHintOutcome(const BuyerRef& buyer, const std::wstring& hint_key, double now, bool delivered_or_handled,
                         const LineMark& shown);
    // True (said once per message and reason) when the hint's message is not to be posted now:
    // handled for that buyer, delivered within the hint window, or waiting for its retry. A
    // new line with those words (shown: how the read shows them) is none of these.
    bool SkippedAsDone(const std::wstring& label, const BuyerRef& buyer, const std::wstring& hint_key,
                       const std::wstring& text, const LineMark& shown, double now);
    // Whose message one read of the conversation is: its identity hashes and the conversation
    // its chat's buyer lines continue (the book: look-alike buyers share the hashes, never the
    // chat's past). buyer_blocks: the read's buyer lines, top first; all: every block of the
    // read, to tell whether the chat shows its beginning.
    BuyerRef BuyerOf(const IdentitySnapshot& identity, const std::vector<ChatBlock>& buyer_blocks,
                     const std::vector<ChatBlock>& all);
    // For a caller without the read: the conversation of the last message when the message's
    // own lines (its context and text) share one with it; else the hashes alone.
    BuyerRef BuyerOf(const IdentitySnapshot& identity, const std::vector<std::wstring>& lines);
    // The buyer of the hashes in the book's conversation of these lines (NormalizeName forms).
    BuyerRef BuyerInBook(const IdentitySnapshot& identity, const std::vector<std::wstring>& lines, bool from_start);
    // A warning shared by the knowledge, check and sync notes: at most one per 300 s.
    bool TakeWarningSlot();
    void SetStatus(const std::wstring& text);
    void SetDraftStatus(const std::wstring& id, const std::wstring& status);
    void AddCounter(int index);
    bool StopRequested() const { return engine_slot_.stop.IsSet(); }
    // The readiness line for that window: with the cursor probe or without any input.
    std::wstring ReadinessText(HWND workbench, bool probe_input);
    // ReadinessText without input, kept while the window and the last probe stay the same.
    std::wstring CachedReadinessText(HWND workbench);
    // The one wait of the engine's threads: sleeps up to ms, or until `until` (when given) is
    // set, and ends at once when the calling thread is asked to stop (every thread of the
    // engine runs with its slot's stop bound, see Launch). False when the stop cut it short.
    static bool SleepUnlessStopped(int ms, const SignalEvent* until = nullptr);

    // ---- members, grouped by who may touch them ------------------------------------------
    // "Engine thread" also covers a test or self-test calling the reply path directly while no
    // engine thread runs.

    // Set at construction, read-only afterwards.
    EngineOptions options_;

    // Objects that lock for themselves: any thread may call them. ApplyConfig also holds
    // settings_mutex_ across its read-merge-replace-save of the configuration, so two changes
    // never interleave. The cloud client takes new settings under its own short lock; its
    // requests run under cloud_mutex_ (LockCloud).
    Config config_;
    std::mutex settings_mutex_;

    // Guarded by state_mutex_: what the main window polls (status, mode, counters, drafts,
    // alerts) and the messages seen per buyer.
    std::mutex state_mutex_;
    std::wstring status_text_;
    std::wstring mode_text_;
    int counters_[kCounterCount] = {0, 0, 0, 0, 0, 0, 0};
    std::vector<Draft> drafts_;
    int draft_seq_ = 0;
    std::wstring alert_text_;
    bool alert_pending_ = false;
    std::wstring last_alert_text_;
    double last_alert_time_ = 0;
    SeenMessages seen_messages_{600};

    // Guarded by log_mutex_ (the sequence number is assigned and the entry appended under it).
    std::mutex log_mutex_;
    std::deque<LogEntry> log_ring_;
    int64_t log_seq_ = 0;

    // The threads. Start, Stop and Restart run one at a time under lifecycle_mutex_ (the
    // workbench watch starts the engine from its thread). A slot's flags and events may be
    // used from any thread; shutting_down_ is atomic, set once by BeginShutdown and checked
    // again after a slot's stop is cleared, so no thread starts (or runs unstopped) after it.
    std::recursive_mutex lifecycle_mutex_;
    std::atomic<bool> shutting_down_{false};
    ThreadSlot engine_slot_;
    ThreadSlot relogin_slot_;
    ThreadSlot workbench_slot_;
    ThreadSlot agent_slot_;
    ThreadSlot prevent_sleep_slot_;
    ThreadSlot kb_sync_slot_;
    ThreadSlot ocr_start_slot_;
    EngineJob<ReloginResult> reconnect_;  // locks for itself
    EngineJob<DraftSend> draft_send_;     // locks for itself

    // The OCR engine locks for itself. The start's outcome is published to every thread without
    // a lock: ocr_available_ (atomic) is set before ocr_settled_, which is set once and never
    // cleared.
    OcrEngine ocr_;
    SignalEvent ocr_settled_;
    std::atomic<bool> ocr_available_{false};

    // Services and detectors that lock for themselves.
    LlmClient reply_llm_;
    YorinClient cloud_;
    KnowledgeBase kb_;
    LlmVerifyGate verify_gate_;
    LlmClient verify_llm_;
    Guard guard_;
    NotifyDetector detectors_;
    ReloginGuard relogin_;
    DesktopSeam desktop_;  // the workbench lookup; set at construction, read-only afterwards

    // Held by whoever talks to the cloud, for the whole request with its retries: waited for in
    // stop-aware timed tries (LockCloud), never with a plain lock.
    std::timed_mutex cloud_mutex_;

    // Guarded by agent_mutex_: the cloud sessions, the agent replies waiting for the engine
    // thread, what the listener already took, the sessions replied into, the chat memory.
    std::mutex agent_mutex_;
    std::map<std::wstring, CloudSession> cloud_sessions_;
    std::deque<AgentReply> agent_queue_;
    // Per cloud session, the keys of the agent messages already taken (queued, or there at the
    // session's first listing) and when the session was last listed. A key is kept as long as
    // its session is, never by count or by the platform's clock; a session's set outlives its
    // registration for a while, so a session that comes back keeps what it had.
    struct AgentSeen {
        std::set<std::wstring> keys;
        bool listed = false;
        double listed_at = 0;
    };
    std::map<std::wstring, AgentSeen> agent_seen_;
    std::map<std::wstring, ConfirmedSession> confirmed_sessions_;
    ChatMemory chat_memory_;

    // Guarded by conversation_mutex_: the buyer of the open conversation (read by drafts,
    // snapshots and the agent relay), the cloud's pause, the last notification, each
    // conversation's last buyer line, the repeat memory and the holding replies.
    std::mutex conversation_mutex_;
    std::wstring visitor_id_;
    std::wstring display_name_;
    IdentitySnapshot identity_;
    // The identity read with the message being handled (empty when its regions gave no hash):
    // a cloud session takes its hashes from its own message, never from an earlier buyer's.
    IdentitySnapshot message_identity_;
    std::vector<std::wstring> grouped_lines_;
    // The conversations read so far, by both signs, and the book's id of the visitor's.
    ConversationBook conversation_book_;
    std::wstring conversation_;
    int visitor_seq_ = 0;
    double last_visitor_resolution_ = 0;
    double cloud_paused_until_ = 0;
    std::wstring last_notification_;
    struct BuyerLine {
        std::wstring text;
        double time = 0;
        BuyerRef buyer;  // whose line it is
    };
    std::map<std::wstring, BuyerLine> last_buyer_lines_;
    RepeatSuppressor repeat_memory_;
    std::map<std::wstring, double> holding_times_;
    std::wstring holding_visitor_id_;

    // Read from several threads without a lock (atomic). The conversation epoch moves under
    // conversation_mutex_ and is read by the engine and listener threads; the workbench window
    // is kept by whoever looked it up last; the warning throttles are taken by compare-exchange.
    std::atomic<int64_t> conversation_epoch_{0};
    std::atomic<HWND> workbench_{nullptr};
    std::atomic<bool> prevent_sleep_enabled_{false};  // set by the UI, read by the keeper thread
    std::atomic<bool> kb_sync_in_progress_{false};    // one synchronisation at a time
    std::atomic<double> last_warning_{0};
    std::atomic<double> last_holding_refusal_warning_{0};
    // The readiness line, with its own lock (the UI's snapshot and the engine thread).
    struct Readiness {
        std::mutex mutex;
        HWND window = nullptr;
        int probe = -2;
        std::wstring text;
    } readiness_;

    // Knowledge sync thread only (and a direct SyncKnowledgeBase, one at a time by
    // kb_sync_in_progress_).
    double last_kb_sync_ = 0;

    // Workbench watch thread only.
    double workbench_missing_since_ = 0;

    // Engine thread only: the reply path's counters and the memories of what was handled.
    int capture_failures_ = 0;
    int empty_reads_ = 0;
    bool desktop_was_locked_ = false;
    double last_pending_scan_ = 0;
    // The end of the last read of the pending list, and the messages left to it.
    double last_pending_read_ = 0;
    std::vector<PendingDeferral> pending_deferrals_;
    // Pending-list rows opened lately, by their slot (their words and their place among the
    // rows with the same words): those whose message ended handled for the buyer found there
    // (the handled window), those whose message reached the cloud (the dedupe window); and words
    // tried without reaching it (the retry window). (HandledPendingRows reads the opened ones for
    // a dump on an engine whose threads never ran.) Rows left waiting as handled, said once each;
    // the words of the last read and how many rows showed each.
    std::map<std::wstring, double> pending_handled_;
    std::map<std::wstring, double> pending_dedupe_;
    std::map<std::wstring, double> pending_retry_;
    std::set<std::wstring> pending_waits_logged_;
    std::map<std::wstring, int> pending_rows_seen_;
    bool pending_list_lost_ = false;
    // Hints per buyer: delivered to the cloud lately, or waiting for their retry.
    BuyerTextMemory hint_delivered_;
    BuyerTextMemory hint_retry_;
    // Messages (canonical keys, per buyer) that ended for good - typed, drafted, with a human
    // agent: a lingering popup or a reopened row leaves them alone instead of handling them
    // again. And the skips already said, so each is said once per message.
    BuyerTextMemory handled_messages_;
    BuyerTextMemory skips_said_;
    // The last message reached the cloud (atomic, though only the reply path uses it).
    std::atomic<bool> delivered_to_cloud_{false};
    // The last message ended somehow for good: typed, drafted or taken by a human.
    bool message_handled_ = false;
    // Who was open right before a notification or pending row was clicked: the chat and the
    // identity hashes (empty while no trigger is being handled).
    ChatCapture trigger_before_;
    int quiet_skips_ = 0;
    int last_countdown_ = -1;
    std::wstring last_countdown_key_;
    int empty_clicks_ = 0;
    std::wstring empty_click_key_;
    // Triggers held back by the merchant's unsent words in the open input box: whether any
    // is, the box as it looked then, and the triggers already said so (by message key).
    bool merchant_words_hold_ = false;
    Bitmap merchant_words_box_;
    std::set<std::wstring> merchant_words_said_;
    // When the last trigger click was made (InputClockMs), if one was: words found in the box
    // with no input of the merchant's since came with the conversation that click opened.
    bool trigger_clicked_ = false;
    uint32_t trigger_click_tick_ = 0;
    // Whether the message the last chat read handed on is the one its trigger's preview named
    // (or the preview stood in for it): false when the conversation open showed a message of
    // its own instead.
    bool read_matched_preview_ = false;

    // Held with the input lock: how the input box looked with the assistant's last text in it,
    // and the last texts pasted, each with the conversation it went into (the buyer's hashes and
    // the chat as read), so that a text of its own left unsent is told from someone else's (the
    // merchant may type the same words in another conversation, of a look-alike buyer too).
    // The send notes the text and the hashes; the chat is that of the target the box was last
    // looked at for, which is the one the text was pasted into (PlacePastedTexts).
    struct OwnInputText {
        std::wstring text;
        IdentitySnapshot identity;
        Bitmap chat;
        bool placed = false;
    };
    Bitmap own_input_text_;
    IdentitySnapshot own_input_text_identity_;
    Bitmap own_input_text_chat_;
    Bitmap own_input_text_placed_;  // own_input_text_ as it was when its chat was noted
    std::deque<OwnInputText> own_input_texts_;
    static constexpr size_t kOwnInputTexts = 8;
    // Texts whose send key was pressed without the send being seen, each with its conversation:
    // a later send of the same text there looks at the chat first and is not typed again when
    // the chat shows it sent.
    std::deque<OwnInputText> unconfirmed_sends_;
    static constexpr size_t kUnconfirmedSends = 8;
    // The chat of the conversation the input box was last looked at for.
    Bitmap box_target_chat_;
};

// Drops the entries with the oldest times until the map holds at most cap entries.
void TrimToNewest(std::map<std::wstring, double>& map, size_t cap);

// PathJoin of the executable's folder and the name.
std::wstring ExeRelativePath(const std::wstring& name);

}  // namespace lmj
