// Config: the program's configuration store. One JSON document addressed by dotted
// keys ("notify.region.fx"), loaded from config.json beside the executable on top of
// the built-in default document and saved back atomically. Secret values are held
// in clear in memory and stored in the file protected for the current Windows user
// ("enc:" + Base64). Every public member takes the store's recursive mutex.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/json_value.h"

namespace lmj {

class Config {
public:
    // Holds the built-in document; the file is not read until Load.
    Config();
    // A store bound to another file (self-tests and unit tests).
    explicit Config(const std::wstring& file_path);
    ~Config();

    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    // Built-in document, then the file deep-merged over it, secrets unprotected.
    // Never fails; problems leave the defaults and log a warning. A file that another
    // program holds is read again for about a second before it counts as unread.
    void Load();
    // Writes the whole document (secrets protected) through a temporary file and a
    // replacing move. False when nothing could be written safely; the file is then
    // left as it was. Also false, with the file untouched, while the last Load could
    // not read an existing file: the store then holds defaults, not its settings.
    bool Save();

    // Copy of the value at the key; null when missing; the whole root for "".
    JsonValue Get(const std::string& key) const;
    bool Has(const std::string& key) const;
    // The default when the value is missing or null, else the JsonValue conversion.
    bool GetBool(const std::string& key, bool def) const;
    int GetInt(const std::string& key, int def) const;
    double GetDouble(const std::string& key, double def) const;
    std::wstring GetString(const std::string& key, const std::wstring& def) const;
    // Creates missing (or non-object) intermediate objects; "" does nothing.
    void Set(const std::string& key, const JsonValue& value);
    JsonValue Snapshot() const;
    void Replace(const JsonValue& value);

    // Full path of the file this store reads and writes (UTF-8 / wide).
    std::string Path() const;
    std::wstring PathW() const;

private:
    mutable std::recursive_mutex mutex_;
    JsonValue root_;
    std::string path_;  // UTF-8
    // Protected values the last Load could not unprotect: key -> the "enc:" text from
    // the file, written back unchanged until a new value is set.
    std::map<std::string, std::string> undecryptable_;
    // key -> (clear value, its "enc:" text) last read or written, so an unchanged
    // secret is saved as the same text instead of a fresh blob on every save.
    std::map<std::string, std::pair<std::string, std::string>> protected_text_;
    // The file existed but could not be parsed (or was too large to read): keep it as
    // config.json.bad before the first save overwrites it.
    bool keep_bad_copy_ = false;
    // The file existed but could not be read (held by another program past the
    // retries, or a failed read): Save refuses until a Load reads it.
    bool file_unread_ = false;
};

// Default endpoints of the built-in document (https, host only, no path).
extern const wchar_t kDefaultLlmBaseUrl[];    // L"https://api.deepseek.com"
extern const wchar_t kDefaultYorinBaseUrl[];  // L"https://openapi.yorincloud.com"

// ---- document functions (no locking) ---------------------------------------

// The built-in document (an empty object if it ever failed to parse).
JsonValue DefaultConfig();
// The built-in document's text (UTF-8).
const std::string& DefaultConfigText();
// Non-empty parts in order: "a..b." -> {"a", "b"}.
std::vector<std::string> SplitDottedKey(const std::string& key);
// Walk of Config::Get on the given root (shared null when missing).
const JsonValue& JsonGetPath(const JsonValue& root, const std::string& key);
// Change of Config::Set on the given root.
void JsonSetPath(JsonValue& root, const std::string& key, const JsonValue& value);

// Keys whose values are stored protected, in order.
const std::vector<std::string>& ProtectedConfigKeys();
// At least four bytes and begins with "enc:".
bool IsProtectedValue(const std::string& value);
// "enc:" + Base64 of the per-user protected blob; "" for an empty secret or failure.
std::string ProtectSecret(const std::string& secret);
// A value without "enc:" unchanged; else the secret in clear, "" on any failure.
std::string UnprotectSecret(const std::string& value);

// Tests only: replace the protection routine (nullptr restores the system one), so
// a failing protection service can be simulated.
using SecretProtector = std::string (*)(const std::string& secret);
void SetSecretProtectorForTesting(SecretProtector protector);

// Tests only: called instead of the pause between two read attempts of a config.json
// that another program holds (attempt counts from 1); nullptr restores the pause.
using ConfigReadWait = void (*)(int attempt);
void SetConfigReadWaitForTesting(ConfigReadWait wait);

}  // namespace lmj
