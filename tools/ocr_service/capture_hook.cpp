/*
 * Changes the simulator's screen at a chosen moment: once a recognition has read a given text, but
 * before its answer goes out. Arm checks a JSON description and queues it. AfterRecognition takes
 * the matching hooks off the queue, and Fire appends each one's command to the inbox file, then
 * polls the event log until the command shows up there. The outcome is kept for Describe until
 * Drop clears it. One mutex guards both lists and the id counter, and it is not held while a hook
 * waits.
 */
#include "capture_hook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "sim/workbench_sim_protocol.h"

namespace ocr_service {
namespace {

// Between the popup's picture (320 px wide, 640 at the assistant's default enlargement of 2)
// and the notify region's (768 px, 1536 at 2): the presets tell them apart at enlargements
// from 1.5 to 3.
constexpr int kPresetWidthSplit = 1100;

// Removes only spaces and tabs. Line breaks stay, so a phrase the recogniser split over two lines
// does not match. Going byte by byte is sound for UTF-8, whose multi-byte characters contain no
// such bytes.
std::string WithoutSpaces(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; }), text.end());
    return text;
}

// The -1 for a failed stat lets Arm tell a missing file from an empty one.
long long FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Appends one line in a single write, so that it never interleaves with the test's own lines.
bool AppendLine(const std::string& path, const std::string& line, std::string* error) {
    // Without O_CREAT, a missing inbox is an error rather than a new file that nobody reads.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0) {
        *error = "cannot open the inbox " + path;
        return false;
    }
    const std::string bytes = line + "\n";
    const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    if (!ok) *error = "cannot write to the inbox " + path;
    return ok;
}

// Whether the event log holds, after `from`, the simulator's record of having run the command:
// its "cmd" event, which it writes once the command's own events are written.
bool CommandLogged(const std::string& events, long long from, const std::string& command) {
    // A log that cannot be opened counts as "not yet", so the caller simply polls again.
    const int fd = open(events.c_str(), O_RDONLY);
    if (fd < 0) return false;
    std::string bytes;
    char buf[8192];
    if (lseek(fd, from, SEEK_SET) == from) {
        ssize_t got;
        while ((got = read(fd, buf, sizeof(buf))) > 0) bytes.append(buf, static_cast<size_t>(got));
    }
    close(fd);
    size_t pos = 0;
    // Only lines ended by a newline are parsed. A record still being written is left for the next
    // poll, which reads again from the same offset.
    for (size_t end = bytes.find('\n'); end != std::string::npos; end = bytes.find('\n', pos)) {
        lmj::sim::RawEvent e;
        if (lmj::sim::ParseEventLine(bytes.substr(pos, end - pos), &e) && e.name == "cmd") {
            for (const auto& f : e.fields) {
                if (f.first == "text" && f.second == command) return true;
            }
        }
        pos = end + 1;
    }
    return false;
}

// Shared by the armed and the fired list, so both show a hook under the same keys.
nlohmann::json ToJson(const CaptureHook& h) {
    return {{"id", h.id},         {"name", h.name},           {"contains", h.contains}, {"lacks", h.lacks},
            {"inbox", h.inbox},   {"events", h.events},       {"command", h.command},   {"min_width", h.min_width},
            {"max_width", h.max_width}, {"timeout_ms", h.timeout_ms}};
}

}  // namespace

bool HookMatches(const CaptureHook& hook, const std::string& text, int width) {
    // Both limits are inclusive, and 0 switches a limit off. At enlargement 2 the popup's 640 px
    // passes the popup preset's maximum of 1100, while the notify region's 1536 px fails it.
    if (hook.min_width > 0 && width < hook.min_width) return false;
    if (hook.max_width > 0 && width > hook.max_width) return false;
    const std::string flat = WithoutSpaces(text);
    for (const std::string& c : hook.contains) {
        if (flat.find(WithoutSpaces(c)) == std::string::npos) return false;
    }
    for (const std::string& l : hook.lacks) {
        if (flat.find(WithoutSpaces(l)) != std::string::npos) return false;
    }
    return true;
}

// The hook is built in a local and queued only after the last check, so a refused description
// leaves the armed list and the ids untouched.
bool CaptureHooks::Arm(const std::string& json, long* id, std::string* error) {
    CaptureHook h;
    try {
        const nlohmann::json j = nlohmann::json::parse(json);
        const std::string preset = j.value("preset", std::string());
        if (preset == "popup") {
            // The message popup's picture: its "1个账号 · N条待回复消息" line, and narrow. The notify
            // region holds the same line while the popup shows, but is more than twice as wide.
            h.name = "capture_popup";
            h.contains = {"账号"};
            h.max_width = kPresetWidthSplit;
        } else if (preset == "pending") {
            // The notify region with the pending list's "N条待回复消息" header.
            h.name = "capture_pending";
            h.contains = {"待回复消息"};
            h.min_width = kPresetWidthSplit;
        } else if (!preset.empty()) {
            *error = "unknown preset " + preset;
            return false;
        }
        // From here on the preset's values serve as defaults for the fields given. A field of the
        // wrong type throws, and the catch below turns that into an error text.
        h.name = j.value("name", h.name.empty() ? std::string("capture") : h.name);
        for (const std::string& c : j.value("contains", std::vector<std::string>())) h.contains.push_back(c);
        h.lacks = j.value("lacks", std::vector<std::string>());
        h.min_width = j.value("min_width", h.min_width);
        h.max_width = j.value("max_width", h.max_width);
        h.inbox = j.value("inbox", std::string());
        h.events = j.value("events", std::string());
        h.command = j.value("command", std::string());
        h.timeout_ms = j.value("timeout_ms", 5000);
    } catch (const std::exception& e) {
        *error = std::string("bad hook: ") + e.what();
        return false;
    }
    // The name and command become one "fire <name> <command>" line: a space in the name would
    // shift where the command begins, and a line break would split the entry in two.
    if (h.inbox.empty() || h.events.empty() || h.command.empty() ||
        h.name.find_first_of(" \t\r\n") != std::string::npos || h.name.empty() ||
        h.command.find_first_of("\r\n") != std::string::npos) {
        *error = "a hook needs inbox, events, a one-line command and a name without spaces";
        return false;
    }
    // Only the inbox has to exist by now; Fire treats a missing event log as one of length 0.
    if (FileSize(h.inbox) < 0) {
        *error = "no inbox file " + h.inbox;
        return false;
    }
    // Keeps the wait between 0.1 and 20 s, since the recognition's answer is held back that long:
    // 50 becomes 100, and 60000 becomes 20000.
    h.timeout_ms = std::max(100, std::min(h.timeout_ms, 20000));
    std::lock_guard<std::mutex> lock(mutex_);
    h.id = next_id_++;
    *id = h.id;
    armed_.push_back(h);
    return true;
}

int CaptureHooks::Drop(const std::string& inbox) {
    std::lock_guard<std::mutex> lock(mutex_);
    // With an empty inbox this is false for every path, so both lists are emptied.
    auto other = [&](const std::string& path) { return !inbox.empty() && path != inbox; };
    const size_t before = armed_.size();
    armed_.erase(std::remove_if(armed_.begin(), armed_.end(), [&](const CaptureHook& h) { return !other(h.inbox); }),
                 armed_.end());
    fired_.erase(std::remove_if(fired_.begin(), fired_.end(), [&](const FiredHook& f) { return !other(f.hook.inbox); }),
                 fired_.end());
    // Counts armed hooks only; the fired records removed are not included.
    return static_cast<int>(before - armed_.size());
}

std::string CaptureHooks::Describe(const std::string& inbox) {
    std::lock_guard<std::mutex> lock(mutex_);
    nlohmann::json armed = nlohmann::json::array(), fired = nlohmann::json::array();
    for (const CaptureHook& h : armed_) {
        if (inbox.empty() || h.inbox == inbox) armed.push_back(ToJson(h));
    }
    for (const FiredHook& f : fired_) {
        if (!inbox.empty() && f.hook.inbox != inbox) continue;
        nlohmann::json j = ToJson(f.hook);
        j["width"] = f.width;
        j["height"] = f.height;
        j["text"] = f.text;
        j["acted"] = f.acted;
        j["waited_ms"] = f.waited_ms;
        if (!f.error.empty()) j["error"] = f.error;
        fired.push_back(j);
    }
    // Recognised text may hold invalid UTF-8, on which a strict dump would throw; here such bytes
    // are replaced. The indent of -1 keeps the result on one line.
    return nlohmann::json{{"armed", armed}, {"fired", fired}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           "\n";
}

void CaptureHooks::AfterRecognition(const std::string& text, int width, int height) {
    std::vector<CaptureHook> due;
    {
        // Matching hooks leave the list under the lock, so two recognitions running at once cannot
        // fire the same hook.
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = armed_.begin(); it != armed_.end();) {
            if (HookMatches(*it, text, width)) {
                due.push_back(*it);
                it = armed_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Runs without the lock, so hooks can be armed, dropped or listed meanwhile. The hooks fire
    // one after another and their waits add up: two that run out at 5 s hold the answer for about
    // 10 s.
    for (const CaptureHook& h : due) {
        FiredHook f = Fire(h, text, width, height);
        std::fprintf(stderr, "ocr service: hook %ld (%s) %s after %ld ms: %s\n", h.id, h.name.c_str(),
                     f.acted ? "acted" : "timed out", f.waited_ms, h.command.c_str());
        std::lock_guard<std::mutex> lock(mutex_);
        fired_.push_back(std::move(f));
    }
}

FiredHook CaptureHooks::Fire(const CaptureHook& hook, const std::string& text, int width, int height) {
    FiredHook f;
    f.hook = hook;
    f.width = width;
    f.height = height;
    f.text = text;
    const auto start = std::chrono::steady_clock::now();
    const std::string line = "fire " + hook.name + " " + hook.command;
    // The log's length is taken before the command is sent. Taken afterwards, it could already lie
    // past a quick simulator's record, which would then be missed. Starting here also skips
    // records of the same command from earlier.
    const long long from = std::max(0LL, FileSize(hook.events));
    // On failure the hook returns at once with acted false, no wait and the reason from
    // AppendLine.
    if (!AppendLine(hook.inbox, line, &f.error)) return f;
    const auto deadline = start + std::chrono::milliseconds(hook.timeout_ms);
    // The log is checked before the clock, so there is at least one look at it, and a record found
    // on the last look still counts even if the deadline has passed.
    while (!(f.acted = CommandLogged(hook.events, from, line)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    f.waited_ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    if (!f.acted) f.error = "the simulator did not log the command within " + std::to_string(hook.timeout_ms) + " ms";
    return f;
}

}  // namespace ocr_service
