#pragma once
// The diagnostic dumps of the live workbench: what the assistant sees of the open conversation,
// the "待回复" pending list, the buyer identity regions, the logged-out dialog and the
// service-attitude prompt. Each dump only looks (it never clicks or types) and returns its
// report; the images it uses go into the logs folder given.
#include <string>

#include "engine/engine.h"

namespace lmj {

std::wstring DumpChat(Engine& engine, const std::wstring& logs_dir);
std::wstring DumpPending(Engine& engine, const std::wstring& logs_dir);
std::wstring DumpIdentity(Engine& engine, const std::wstring& logs_dir);
std::wstring DumpRelogin(Engine& engine, const std::wstring& logs_dir);
std::wstring DumpServicePrompt(Engine& engine);

// The relogin guard's view of the logged-out dialog, with the guard's lock held throughout.
// With an OCR engine, what it reads in the button's scan area. `found` receives whether the
// dialog is on screen.
std::wstring DumpReloginGuard(ReloginGuard& guard, OcrEngine* ocr, const std::wstring& logs_dir, bool* found);

// The dump runners: build an engine (none of its threads started), run the dump, write
// logs\<name>_dump.txt under base_dir, log the closing line and return 0 whatever was found.
int RunChatDump();
int RunChatDump(const std::wstring& base_dir, const EngineOptions& options);
int RunPendingDump();
int RunPendingDump(const std::wstring& base_dir, const EngineOptions& options);
int RunIdentityDump();
int RunIdentityDump(const std::wstring& base_dir, const EngineOptions& options);
int RunReloginDump();
int RunReloginDump(const std::wstring& base_dir, const EngineOptions& options);
int RunServicePromptDump();
int RunServicePromptDump(const std::wstring& base_dir, const EngineOptions& options);

}  // namespace lmj
