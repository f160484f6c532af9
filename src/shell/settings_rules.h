// The rules of the reply settings and AI settings windows that need no window: reading and
// showing the reply delay, the patch the AI settings hand the engine, the reply-order status,
// the connection-test texts, and the check that a patch really reached config.json.
// Pure: no system calls, so every rule is tested as a table.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json_value.h"

namespace lmj {

// ---- reply settings ----------------------------------------------------------------------

// The delay the engine waits when config.json has no reply_delay_sec, so the window shows
// what is really in force.
constexpr double kEngineDefaultReplyDelaySec = 3.0;
// What an empty delay field saves.
constexpr int kEmptyReplyDelaySec = 5;
constexpr int kMaxReplyDelaySec = 120;

// The delay field's text for a configured number of seconds: the number plus 0.5, truncated,
// in decimal (a negative number keeps its '-'; only Save limits the range).
std::wstring ReplyDelayDisplay(double seconds);
// The delay a field's text saves: 5 for an empty text; otherwise the leading digits as a
// decimal number (0 when the text does not start with a digit), limited to 0..120.
int ParseReplyDelay(const std::wstring& text);
// "回复设置已保存：延迟 %d 秒，%s，坐席回复转发=%s".
std::wstring ReplySettingsSavedLine(int delay, bool skip_if_others_replied, bool agent_reply);

// ---- AI settings ---------------------------------------------------------------------------

// The key prefixes the labels and the empty-key text name.
extern const wchar_t kLlmKeyPrefix[];       // "sk-"
extern const wchar_t kCloudSecretPrefix[];  // "kvs_"

// What the AI settings window read from its controls (texts untrimmed). A field whose control
// does not exist is empty (no value): it stays out of the patch, so a stored secret is never
// overwritten with an empty one because a control was missing.
struct AiSettingsInput {
    std::optional<std::wstring> api_key, base_url, model;
    std::optional<bool> llm_checked;
    std::optional<bool> cloud_checked;
    std::optional<std::wstring> cloud_base_url, app_id, app_secret, channel_id, channel_token;
};

// The patch "保存并生效" hands the engine, members in this order: api_key, base_url, model,
// llm_enabled, yorin {enabled, base_url, app_id, app_secret, channel_id, channel_token}.
// Texts trimmed; an empty endpoint or model gets the default; DeepSeek is on only when ticked
// with a non-empty key. Fields without a control are left out (llm_enabled needs both the box
// and the key field).
struct AiPatch {
    JsonValue patch;
    bool llm_on = false;
    bool cloud_on = false;
};
AiPatch BuildAiPatch(const AiSettingsInput& input);

// The question asked before saving with both sources off.
extern const wchar_t kBothSourcesOffQuestion[];
// "✓ 已保存并立即生效。回复顺序：知识库 → " and the order of the sources that are on.
std::wstring ReplyOrderStatus(bool llm_on, bool cloud_on);
// The status when config.json does not hold what was saved: the settings run for now only
// (one line, so the status line shows it whole).
extern const wchar_t kNotSavedStatus[];

// The dotted keys of the patch's leaves whose value the saved document does not hold
// (a saved document is read back from config.json, secrets unprotected). Empty: all saved.
std::vector<std::string> UnsavedPatchKeys(const JsonValue& patch, const JsonValue& saved);

// ---- connection tests ----------------------------------------------------------------------

// What a connection test shows in the status line.
struct ConnectionTestResult {
    bool ok = false;
    std::wstring text;
};

extern const wchar_t kDeepSeekConnecting[];  // "正在连接 DeepSeek…（最多 15 秒）"
extern const wchar_t kCloudConnecting[];     // "正在连接耀林云智能客服…（最多 20 秒）"
// The test could not start its worker thread.
extern const wchar_t kTestThreadFailed[];

// "✗ API Key 是空的，请先填入 sk- 开头的密钥".
ConnectionTestResult EmptyKeyResult();
// "✗ 还缺：" and the missing items; ok (empty text) when nothing is missing.
ConnectionTestResult MissingCloudFields(const std::wstring& app_id, const std::wstring& app_secret,
                                        const std::wstring& channel_id);
// The outcome of the chat-completions test.
ConnectionTestResult DeepSeekOutcome(bool ok, const std::wstring& model, const std::wstring& reply,
                                     const std::wstring& error);
// The outcome of the cloud test: a reply, a session a human agent holds (also a success), or
// the error.
ConnectionTestResult CloudOutcome(bool ok, bool taken_over, const std::wstring& reply, const std::wstring& error);

}  // namespace lmj
