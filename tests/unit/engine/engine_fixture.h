// Helpers for tests that build an Engine: a private folder with its config.json, a scripted OCR
// recogniser, access to the engine's inner state, and waiting for its log.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/text_util.h"
#include "engine/engine.h"

namespace lmj {

// What the tests may reach inside the engine.
class EngineTestAccess {
public:
    static Guard& guard(Engine& e) { return e.guard_; }
    static YorinClient& cloud(Engine& e) { return e.cloud_; }
    // Held by an engine thread for the whole of a cloud request.
    static std::timed_mutex& cloud_request_lock(Engine& e) { return e.cloud_mutex_; }
    static LlmClient& reply_llm(Engine& e) { return e.reply_llm_; }
    static KnowledgeBase& kb(Engine& e) { return e.kb_; }
    static void SetConversation(Engine& e, const std::wstring& visitor, const std::wstring& name,
                                const IdentitySnapshot& identity) {
        std::lock_guard<std::mutex> lock(e.conversation_mutex_);
        e.visitor_id_ = visitor;
        e.display_name_ = name;
        e.identity_ = identity;
    }
    static ThreadSlot& engine_slot(Engine& e) { return e.engine_slot_; }
    // The start the workbench watch makes when the workbench comes back.
    static void StartAutomatically(Engine& e) { e.StartEngineThread(false); }
    static double ocr_scale(Engine& e) { return e.ocr_.scale; }
    static void Poll(Engine& e) {
        double last_warning = 0;
        e.AgentPoll(&last_warning);
    }
    static std::vector<AgentReply> Queue(Engine& e) {
        std::lock_guard<std::mutex> lock(e.agent_mutex_);
        return std::vector<AgentReply>(e.agent_queue_.begin(), e.agent_queue_.end());
    }
    // An agent reply as the listener queues it.
    static void Enqueue(Engine& e, const AgentReply& reply) {
        std::lock_guard<std::mutex> lock(e.agent_mutex_);
        e.agent_queue_.push_back(reply);
    }
    static void ClearQueue(Engine& e) {
        std::lock_guard<std::mutex> lock(e.agent_mutex_);
        e.agent_queue_.clear();
    }
    static double& last_kb_sync(Engine& e) { return e.last_kb_sync_; }
    static TriggerClick ClickTrigger(Engine& e, const TriggerLook& look, int x, int y) {
        return e.ClickTrigger(L"测试", L"", look, x, y, false, 0);
    }
    static ChatCapture CaptureChat(Engine& e, const ScreenRect& rect) { return e.CaptureChat(rect, nullptr); }
    // The seam the engine gives its relogin guard.
    static DesktopSeam ReloginSeam(const DesktopSeam& given) { return Engine::ReloginSeam(given); }
};

namespace engine_testing {

// A folder of its own under the build tree, emptied of the files the engine writes.
inline std::wstring Folder(const std::wstring& name) {
    const std::wstring root = PathJoin(LMJ_BUILD_DIR_W, L"engine_runs");
    EnsureDirectory(root);
    const std::wstring dir = PathJoin(root, name);
    EnsureDirectory(dir);
    for (const wchar_t* f :
         {L"config.json", L"config.json.tmp", L"config.json.bad", L"local_kb.json", L"knowledge.md"}) {
        _wremove(PathJoin(dir, f).c_str());
    }
    return dir;
}

// A window title no real window has, so an engine under test never finds a workbench (a live
// test may have the simulator open at the same time).
inline std::string NoWorkbenchTitle() { return "无此工作台-" + std::to_string(GetCurrentProcessId()); }

// The configuration every engine test starts from: no pre-checks that move the cursor, no
// workbench, and whatever the test adds (a JSON object's members, without the braces).
inline void WriteConfig(const std::wstring& dir, const std::string& extra_members = "") {
    std::string text = "{\"mode\":\"manual\",\"window_title\":\"" + NoWorkbenchTitle() + "\"";
    if (!extra_members.empty()) text += "," + extra_members;
    text += "}";
    WriteFileBytes(PathJoin(dir, L"config.json"), text);
}

class ScriptedOcr : public OcrRecognizer {
public:
    explicit ScriptedOcr(bool works) : works_(works) {}
    bool Create(std::wstring* language, std::wstring* error) override {
        if (!works_) {
            *error = L"没有可用的识别语言（测试）";
            return false;
        }
        *language = L"zh-Hans-x-test";
        return true;
    }
    std::vector<OcrRawLine> Recognize(Bitmap, const std::function<bool()>&) override { return {}; }

private:
    bool works_;
};

inline EngineOptions Options(const std::wstring& dir, bool ocr_works = true) {
    EngineOptions o;
    o.config_path = PathJoin(dir, L"config.json");
    o.data_dir = dir;
    o.ocr_factory = [ocr_works] { return std::unique_ptr<OcrRecognizer>(new ScriptedOcr(ocr_works)); };
    return o;
}

inline std::vector<std::wstring> LogTexts(Engine& e) {
    std::vector<std::wstring> texts;
    for (const LogEntry& entry : e.GetSnapshot().log_entries) texts.push_back(entry.text);
    return texts;
}

inline int CountLog(Engine& e, const std::wstring& text) {
    int n = 0;
    for (const std::wstring& t : LogTexts(e)) n += t == text ? 1 : 0;
    return n;
}

inline bool WaitFor(const std::function<bool()>& done, int timeout_ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Index of the first log text equal to the text at or after `from`, or -1.
inline int FindLog(const std::vector<std::wstring>& texts, const std::wstring& text, int from = 0) {
    for (int i = from; i < static_cast<int>(texts.size()); ++i) {
        if (texts[i] == text) return i;
    }
    return -1;
}

}  // namespace engine_testing
}  // namespace lmj
