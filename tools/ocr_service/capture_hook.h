// Test hooks on recognitions. A test arms a hook; the next recognition whose text matches it
// hands a command to the workbench simulator (a "fire <name> <command>" line appended to the
// simulator's inbox file) and waits until the simulator has run it, and only then is the
// recognition answered. So the screen changes exactly between the assistant's capture and the
// action it takes on what it read: a popup replaced by another buyer's after its preview was
// read, a pending list reordered between its read and the click on a row.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace ocr_service {

struct CaptureHook {
    long id = 0;
    std::string name;                   // the event name of the fire line, e.g. "capture_popup"
    std::vector<std::string> contains;  // every one in the recognised text...
    std::vector<std::string> lacks;     // ...and none of these (spaces are ignored on both sides)
    int min_width = 0;                  // picture width as received (after the caller's scaling); 0: any
    int max_width = 0;
    std::string inbox;   // host path of the simulator's inbox file
    std::string events;  // host path of its event log
    std::string command;
    int timeout_ms = 5000;  // the longest wait for the simulator
};

struct FiredHook {
    CaptureHook hook;
    int width = 0;
    int height = 0;
    std::string text;  // what the recognition read
    bool acted = false;  // the simulator logged the fire command within the timeout
    long waited_ms = 0;
    std::string error;
};

// True when the text holds every "contains" string and no "lacks" string of the hook and the
// width fits.
bool HookMatches(const CaptureHook& hook, const std::string& text, int width);

class CaptureHooks {
public:
    // Arms a hook from its JSON description: {"preset": "popup"|"pending", "name", "contains",
    // "lacks", "min_width", "max_width", "inbox", "events", "command", "timeout_ms"}. A preset
    // gives the name, the "contains" and the width limit of a popup read or a pending-list read;
    // the fields given add to it (contains) or replace it. False with the reason.
    bool Arm(const std::string& json, long* id, std::string* error);
    // Drops the armed hooks (of that inbox, or all for an empty one) and what fired; the count dropped.
    int Drop(const std::string& inbox);
    // {"armed": [...], "fired": [...]} (of that inbox, or all).
    std::string Describe(const std::string& inbox);
    // After every recognition: fires the armed hooks the text matches, in the order armed,
    // each once, and returns when the simulator has run them (or their time ran out).
    void AfterRecognition(const std::string& text, int width, int height);

private:
    FiredHook Fire(const CaptureHook& hook, const std::string& text, int width, int height);

    std::mutex mutex_;
    long next_id_ = 1;
    std::vector<CaptureHook> armed_;
    std::vector<FiredHook> fired_;
};

}  // namespace ocr_service
