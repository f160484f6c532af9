/*
 * Keeps the settings as one JSON tree addressed by dotted keys, with the listed secrets in clear
 * in memory and encrypted in the file. Load starts from the defaults, merges the file over them
 * and decrypts; Save encrypts a copy and writes that. What Load could not read or decrypt is
 * remembered beside the tree, and Save then refuses, copies the old file aside or puts the
 * unreadable secret back. One mutex guards the tree and these records, so each call is consistent
 * in itself, but a Get followed by a Set is not one step.
 */
#include "core/config.h"

#include <windows.h>
#include <dpapi.h>

#include <atomic>

#include "core/log.h"
#include "core/text_util.h"
#include "win/atomic_file.h"

namespace lmj {

// ---- document functions -------------------------------------------------------

std::vector<std::string> SplitDottedKey(const std::string& key) {
    std::vector<std::string> parts;
    size_t start = 0;
    // The end of the key acts as a last dot, and empty parts are dropped: "a..b." gives a and b,
    // and an empty key gives no parts. Since start becomes dot + 1, it passes the size after the
    // last part and the loop ends.
    while (start <= key.size()) {
        size_t dot = key.find('.', start);
        if (dot == std::string::npos) dot = key.size();
        if (dot > start) parts.push_back(key.substr(start, dot - start));
        start = dot + 1;
    }
    return parts;
}

// The result points into root, so it must not be kept across a change to root. An empty key gives
// root itself, and a path that runs into a plain value, such as tenant.token when tenant is a
// number, gives null.
const JsonValue& JsonGetPath(const JsonValue& root, const std::string& key) {
    const JsonValue* cur = &root;
    for (const std::string& part : SplitDottedKey(key)) {
        if (!cur->IsObject()) return JsonValue::Null();
        cur = &cur->Get(part);
    }
    return *cur;
}

namespace {

// Unlike JsonGetPath, this tells a member that is present but null from one that is absent.
bool HasPath(const JsonValue& root, const std::string& key) {
    const JsonValue* cur = &root;
    for (const std::string& part : SplitDottedKey(key)) {
        if (!cur->IsObject() || !cur->Has(part)) return false;
        cur = &cur->Get(part);
    }
    return true;
}

// The pointer leads into the member list, which adding a member may move; JsonSetPath therefore
// looks the member up again after each Set.
JsonValue* FindMember(JsonValue& object, const std::string& key) {
    for (JsonMember& m : object.members) {
        if (m.key == key) return &m.value;
    }
    return nullptr;
}

}  // namespace

void JsonSetPath(JsonValue& root, const std::string& key, const JsonValue& value) {
    const std::vector<std::string> parts = SplitDottedKey(key);
    if (parts.empty()) return;
    JsonValue copy(value);  // the value may live inside root
    JsonValue* cur = &root;
    // Stops one part short, since the last part is assigned and not entered. A step that is
    // missing or not an object is replaced by an empty one: setting tenant.token in {"tenant": 5}
    // drops the 5 and makes tenant an object holding token.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        JsonValue* next = cur->IsObject() ? FindMember(*cur, parts[i]) : nullptr;
        if (!next || !next->IsObject()) {
            cur->Set(parts[i], JsonValue::MakeObject());
            next = FindMember(*cur, parts[i]);
        }
        cur = next;
    }
    cur->Set(parts.back(), std::move(copy));
}

// ---- protected values -------------------------------------------------------------

const std::vector<std::string>& ProtectedConfigKeys() {
    // Load and Save both walk this list. A key added here may still be in clear in an existing
    // file: Load takes it as it stands and the next Save encrypts it.
    static const std::vector<std::string> keys = {"api_key", "yorin.app_secret", "yorin.channel_token", "tenant.token",
                                                  "tenant.refresh_token"};
    return keys;
}

bool IsProtectedValue(const std::string& value) { return value.size() >= 4 && value.compare(0, 4, "enc:") == 0; }

namespace {

// DPAPI ties the result to the current Windows user, and the flag makes it fail instead of showing
// a prompt. An empty return means failure, which makes Save give up; the size limit comes first
// because the blob's length field has 32 bits.
std::string SystemProtect(const std::string& secret) {
    if (secret.empty() || secret.size() > 0x7FFFFFFF) return std::string();
    DATA_BLOB in;
    in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()));
    in.cbData = static_cast<DWORD>(secret.size());
    DATA_BLOB out = {0, nullptr};
    if (!CryptProtectData(&in, L"LmjCsAssistant", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        return std::string();
    }
    std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    if (blob.empty()) return std::string();
    return "enc:" + Base64Encode(blob);
}

std::atomic<SecretProtector> g_protector{nullptr};

}  // namespace

void SetSecretProtectorForTesting(SecretProtector protector) { g_protector = protector; }

std::string ProtectSecret(const std::string& secret) {
    if (secret.empty()) return std::string();
    const SecretProtector custom = g_protector.load();
    return custom ? custom(secret) : SystemProtect(secret);
}

// Text without the prefix comes back unchanged, so a secret typed into the file by hand still
// loads. Every failure gives an empty string, which Load takes as undecryptable.
std::string UnprotectSecret(const std::string& value) {
    if (!IsProtectedValue(value)) return value;
    std::string blob;
    if (!Base64Decode(value.substr(4), &blob) || blob.empty()) return std::string();
    if (blob.size() > 0x7FFFFFFF) return std::string();
    DATA_BLOB in;
    in.pbData = reinterpret_cast<BYTE*>(&blob[0]);
    in.cbData = static_cast<DWORD>(blob.size());
    DATA_BLOB out = {0, nullptr};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        return std::string();
    }
    std::string clear(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // The system's buffer holds the clear secret, so it is wiped before it goes back to the heap.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return clear;
}

// ---- store --------------------------------------------------------------------------

namespace {

// kUnread: the file is there but gave no bytes (held by another program past the
// retries, or a failed read); kTooLarge: over the read limit, so nothing of it is usable.
enum class FileRead { kMissing, kEmpty, kUnread, kTooLarge, kBytes };

// Another program (a backup, a virus scanner, an editor saving) may hold config.json for a
// moment; such a file is read again rather than taken for a broken one.
constexpr int kReadAttempts = 10;
// The last attempt returns without waiting, so ten attempts mean nine waits, about 0.9 seconds,
// before the file counts as unread.
constexpr DWORD kReadRetryMs = 100;

std::atomic<ConfigReadWait> g_read_wait{nullptr};

bool IsHeldByAnother(unsigned long error) {
    // Access denied is included because Windows also reports it for a file that is being deleted;
    // a lasting denial merely uses up the retries.
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

bool OnlyJsonWhitespace(const std::string& bytes) {
    for (const char c : bytes) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
    return true;
}

FileRead ReadConfigFile(const std::wstring& path, std::string* bytes) {
    if (!FileExists(path)) return FileRead::kMissing;
    for (int attempt = 1;; ++attempt) {
        unsigned long error = 0;
        switch (ReadWholeFile(path, bytes, &error)) {
            case FileReadResult::kOk:
                return OnlyJsonWhitespace(*bytes) ? FileRead::kEmpty : FileRead::kBytes;
            case FileReadResult::kMissing:
                return FileRead::kMissing;
            case FileReadResult::kTooLarge:
                return FileRead::kTooLarge;
            case FileReadResult::kFailed:
                if (!IsHeldByAnother(error) || attempt >= kReadAttempts) return FileRead::kUnread;
                // Leaves the switch, not the loop: the wait below follows and then the next
                // attempt. The other results have returned by now.
                break;
        }
        const ConfigReadWait wait = g_read_wait.load();
        if (wait) {
            wait(attempt);
        } else {
            Sleep(kReadRetryMs);
        }
    }
}

}  // namespace

void SetConfigReadWaitForTesting(ConfigReadWait wait) { g_read_wait = wait; }

Config::Config() : Config(PathJoin(GetExeDir(), L"config.json")) {}

Config::Config(const std::wstring& file_path) : root_(DefaultConfig()), path_(WideToUtf8(file_path)) {}

Config::~Config() = default;

void Config::Load() {
    // Read before taking the lock: a file held by another program is waited for, and
    // readers of the store need not wait with it.
    const std::wstring wpath = Utf8ToWide(path_);
    std::string bytes;
    const FileRead read = ReadConfigFile(wpath, &bytes);

    // Everything below happens under one lock, so readers see the old settings or the finished new
    // ones and no mixture. Values set since the last Save are lost.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    root_ = DefaultConfig();
    undecryptable_.clear();
    protected_text_.clear();
    keep_bad_copy_ = false;
    file_unread_ = false;

    switch (read) {
        case FileRead::kMissing:
        case FileRead::kEmpty:
            return;
        case FileRead::kUnread:
            LogWarn(L"config.json 无法读取（可能被其他程序占用），暂用默认配置，读到之前不会保存：" + wpath);
            file_unread_ = true;
            return;
        case FileRead::kTooLarge:
            LogWarn(L"config.json 读取失败，使用默认配置：" + wpath);
            // Saving stays allowed here, unlike after an unread file, but this makes Save copy the
            // file aside first.
            keep_bad_copy_ = true;
            return;
        case FileRead::kBytes:
            break;
    }

    std::string error;
    JsonValue parsed = JsonValue::Parse(bytes, &error);
    if (!error.empty() || !parsed.IsObject()) {
        LogWarn(L"config.json 解析失败，使用默认配置：" + Utf8ToWide(error));
        keep_bad_copy_ = true;
        return;
    }
    root_.MergeFrom(parsed);

    for (const std::string& key : ProtectedConfigKeys()) {
        const JsonValue& value = JsonGetPath(root_, key);
        if (!value.IsString() || !IsProtectedValue(value.str)) continue;
        const std::string original = value.str;
        const std::string clear = UnprotectSecret(original);
        if (clear.empty()) {
            LogWarn(L"配置里的敏感字段无法解密（换过机器或用户？）：" + Utf8ToWide(key));
            undecryptable_[key] = original;
        } else {
            // The clear and the encrypted text are kept as a pair so that Save can reuse the
            // latter for an unchanged secret. DPAPI gives different bytes at each call, so
            // encrypting again would change the file every time.
            protected_text_[key] = std::make_pair(clear, original);
        }
        // A secret that failed to decrypt becomes empty here, so callers do not take its encrypted
        // text for the real one; Save recognises the case by that emptiness.
        JsonSetPath(root_, key, JsonValue(clear));
    }
}

bool Config::Save() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (file_unread_) {
        // The store holds the defaults in place of settings it never saw: writing them
        // would replace every setting in the file.
        LogWarn(L"config.json 上次未能读取，为免覆盖其中的设置，本次不保存：" + Utf8ToWide(path_));
        return false;
    }
    JsonValue copy(root_);
    // Changes to the records are gathered in these two lists and applied after the write succeeds.
    // A return before that leaves the records matching the file on disk.
    std::vector<std::string> superseded;
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> fresh;
    for (const std::string& key : ProtectedConfigKeys()) {
        const JsonValue& value = JsonGetPath(copy, key);
        if (!value.IsString()) continue;
        const auto kept = undecryptable_.find(key);
        if (value.str.empty()) {
            // A secret we could not read stays in the file as it was, so it comes back
            // once the right user or machine loads it again.
            if (kept != undecryptable_.end()) JsonSetPath(copy, key, JsonValue(kept->second));
            continue;
        }
        // A new value has replaced one that could not be decrypted, so the old text may be
        // forgotten once the file is written.
        if (kept != undecryptable_.end()) superseded.push_back(key);
        if (IsProtectedValue(value.str)) continue;
        const auto known = protected_text_.find(key);
        std::string protected_text;
        if (known != protected_text_.end() && known->second.first == value.str) {
            protected_text = known->second.second;
        } else {
            protected_text = ProtectSecret(value.str);
            // Never write a secret in clear, and never drop it while reporting success.
            if (protected_text.empty()) return false;
            fresh.emplace_back(key, std::make_pair(value.str, protected_text));
        }
        JsonSetPath(copy, key, JsonValue(protected_text));
    }

    const std::string text = copy.Dump(2);
    if (text.empty()) return false;

    const std::wstring wpath = Utf8ToWide(path_);
    if (keep_bad_copy_ && FileExists(wpath)) {
        const std::wstring bad = wpath + L".bad";
        // FALSE lets the copy replace an earlier .bad file. If it fails the save stops, because
        // the write below would destroy the only original.
        if (!CopyFileW(wpath.c_str(), bad.c_str(), FALSE)) return false;
        LogWarn(L"config.json 无法读取或解析，原文件已另存为：" + bad);
    }
    if (!WriteFileAtomic(wpath, text)) return false;
    keep_bad_copy_ = false;
    for (const std::string& key : superseded) undecryptable_.erase(key);
    for (auto& entry : fresh) protected_text_[entry.first] = std::move(entry.second);
    return true;
}

// Returns a copy because the reference from JsonGetPath is dependable only while the lock is held.
JsonValue Config::Get(const std::string& key) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return JsonGetPath(root_, key);
}

bool Config::Has(const std::string& key) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return HasPath(root_, key);
}

// A missing value and an explicit null both give def; the other typed getters follow the same
// pattern.
bool Config::GetBool(const std::string& key, bool def) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const JsonValue& v = JsonGetPath(root_, key);
    return v.IsNull() ? def : v.AsBool(def);
}

int Config::GetInt(const std::string& key, int def) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const JsonValue& v = JsonGetPath(root_, key);
    return v.IsNull() ? def : v.AsInt(def);
}

double Config::GetDouble(const std::string& key, double def) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const JsonValue& v = JsonGetPath(root_, key);
    return v.IsNull() ? def : v.AsDouble(def);
}

std::wstring Config::GetString(const std::string& key, const std::wstring& def) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const JsonValue& v = JsonGetPath(root_, key);
    return v.IsNull() ? def : v.AsWString(def);
}

// Changes memory only; the file follows at the next Save.
void Config::Set(const std::string& key, const JsonValue& value) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    JsonSetPath(root_, key, value);
}

JsonValue Config::Snapshot() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return root_;
}

// The tree is exchanged whole, without merging in the defaults, so keys missing from the new value
// stay missing until the next Load. The records about secrets are kept, and Save still compares
// against them.
void Config::Replace(const JsonValue& value) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    root_ = value;
}

std::string Config::Path() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return path_;
}

std::wstring Config::PathW() const { return Utf8ToWide(Path()); }

}  // namespace lmj
