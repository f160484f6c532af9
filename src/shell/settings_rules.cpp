/*
 * These rules turn what the reply and AI settings windows read from their controls into values,
 * patches and status texts, with no state kept between calls. Delay text goes through
 * ParseReplyDelay on its way in and ReplyDelayDisplay on its way out. AI fields are trimmed and
 * gathered by BuildAiPatch into one nested patch, and UnsavedPatchKeys later walks such a patch
 * against a saved document. The connection-test functions only choose texts and an ok flag from
 * results handed to them.
 */
#include "shell/settings_rules.h"

#include <cmath>

#include "core/config.h"
#include "core/text_util.h"

namespace lmj {

namespace {

// Set only when the field had a control.
void SetText(JsonValue& object, const char* key, const std::optional<std::wstring>& value) {
    if (value) object.Set(key, JsonValue(*value));
}

// A missing control stays nullopt even when a default is given; the default replaces only text
// that is empty after trimming. With no default, "   " becomes an empty string, which still counts
// as a value and is written to the patch.
std::optional<std::wstring> Trimmed(const std::optional<std::wstring>& value,
                                    const wchar_t* default_when_empty = nullptr) {
    if (!value) return std::nullopt;
    std::wstring text = TrimWhitespace(*value);
    if (text.empty() && default_when_empty != nullptr) text = default_when_empty;
    return text;
}

// The type is compared first, so the string "1" never matches the number 1. Types other than
// string and bool are compared by their Dump() text.
bool SameLeaf(const JsonValue& a, const JsonValue& b) {
    if (a.type != b.type) return false;
    if (a.IsString()) return a.str == b.str;
    if (a.IsBool()) return a.boolean == b.boolean;
    return a.Dump() == b.Dump();
}

// Walks only the patch, so members that exist solely in the saved document are never reported. The
// prefix grows with the depth: "app_id" inside "yorin" is reported as "yorin.app_id".
void CollectUnsaved(const JsonValue& patch, const JsonValue& saved, const std::string& prefix,
                    std::vector<std::string>* keys) {
    for (const JsonMember& m : patch.members) {
        const std::string key = prefix.empty() ? m.key : prefix + "." + m.key;
        // A saved value that is not an object is read as Null for each member, so the recursion
        // needs no check of its own and each non-null leaf below is reported.
        const JsonValue& there = saved.IsObject() ? saved.Get(m.key) : JsonValue::Null();
        if (m.value.IsObject()) {
            CollectUnsaved(m.value, there, key, keys);
        } else if (!SameLeaf(m.value, there)) {
            keys->push_back(key);
        }
    }
}

}  // namespace

// ---- reply settings ----------------------------------------------------------------------

std::wstring ReplyDelayDisplay(double seconds) {
    // NaN and infinity have to go before the cast, because converting them to int is undefined;
    // the limits below do not catch NaN, whose comparisons are all false.
    if (!std::isfinite(seconds)) seconds = kEngineDefaultReplyDelaySec;
    // Beyond what the three-character field can show anyway; kept inside int.
    if (seconds > 1e6) seconds = 1e6;
    if (seconds < -1e6) seconds = -1e6;
    // The cast cuts toward zero: 2.5 gives 3.0 and shows 3, 2.4 gives 2.9 and shows 2, while -1.7
    // gives -1.2 and shows -1.
    return FormatInt(static_cast<int>(seconds + 0.5));
}

// Reading stops at the first character that is not a digit, and spaces are not skipped: "12s"
// gives 12, " 12" gives 0.
int ParseReplyDelay(const std::wstring& text) {
    if (text.empty()) return kEmptyReplyDelaySec;
    int value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') break;
        value = value * 10 + (c - L'0');
        // Checking inside the loop keeps value at 120 or less before each multiplication, so a
        // long row of digits cannot overflow; "999" passes 99 and returns 120 at the third digit.
        if (value > kMaxReplyDelaySec) return kMaxReplyDelaySec;
    }
    return value;
}

std::wstring ReplySettingsSavedLine(int delay, bool skip_if_others_replied, bool agent_reply) {
    return FormatW(L"回复设置已保存：延迟 %d 秒，%s，坐席回复转发=%s", delay,
                   skip_if_others_replied ? L"他人已回复则跳过" : L"始终自动回复", agent_reply ? L"开" : L"关");
}

// ---- AI settings ---------------------------------------------------------------------------

const wchar_t kLlmKeyPrefix[] = L"sk-";
const wchar_t kCloudSecretPrefix[] = L"kvs_";

// llm_on and cloud_on in the result mirror what is written to the patch; each stays false when its
// member is left out.
AiPatch BuildAiPatch(const AiSettingsInput& input) {
    AiPatch out;
    const std::optional<std::wstring> key = Trimmed(input.api_key);
    JsonValue patch = JsonValue::MakeObject();
    SetText(patch, "api_key", key);
    SetText(patch, "base_url", Trimmed(input.base_url, kDefaultLlmBaseUrl));
    SetText(patch, "model", Trimmed(input.model, L"deepseek-chat"));
    if (input.llm_checked && key) {
        // The trimmed key is tested, so a ticked box with a key of only spaces saves llm_enabled
        // as false.
        out.llm_on = *input.llm_checked && !key->empty();
        patch.Set("llm_enabled", JsonValue(out.llm_on));
    }
    JsonValue yorin = JsonValue::MakeObject();
    if (input.cloud_checked) {
        out.cloud_on = *input.cloud_checked;
        yorin.Set("enabled", JsonValue(out.cloud_on));
    }
    SetText(yorin, "base_url", Trimmed(input.cloud_base_url, kDefaultYorinBaseUrl));
    SetText(yorin, "app_id", Trimmed(input.app_id));
    SetText(yorin, "app_secret", Trimmed(input.app_secret));
    SetText(yorin, "channel_id", Trimmed(input.channel_id));
    SetText(yorin, "channel_token", Trimmed(input.channel_token));
    // With no cloud control at all the yorin object is empty and is left out, so the patch does
    // not mention that section.
    if (yorin.Size() > 0) patch.Set("yorin", yorin);
    out.patch = patch;
    return out;
}

const wchar_t kBothSourcesOffQuestion[] =
    L"DeepSeek 与耀林云都关闭了。\n\n这样只有「知识库关键词直达」能回复，没命中的消息一律转草稿。\n\n仍要保存吗？";

std::wstring ReplyOrderStatus(bool llm_on, bool cloud_on) {
    std::wstring order;
    if (llm_on && cloud_on) {
        order = L"DeepSeek（失败时耀林云兜底）";
    } else if (llm_on) {
        order = L"DeepSeek";
    } else if (cloud_on) {
        order = L"耀林云";
    } else {
        order = L"（无，只走知识库）";
    }
    return L"✓ 已保存并立即生效。回复顺序：知识库 → " + order;
}

const wchar_t kNotSavedStatus[] = L"✗ 未能写入 config.json：设置仅本次运行有效，重启后会丢失";

// The top level starts with an empty prefix, so its keys carry no leading dot.
std::vector<std::string> UnsavedPatchKeys(const JsonValue& patch, const JsonValue& saved) {
    std::vector<std::string> keys;
    CollectUnsaved(patch, saved, "", &keys);
    return keys;
}

// ---- connection tests ----------------------------------------------------------------------

const wchar_t kDeepSeekConnecting[] = L"正在连接 DeepSeek…（最多 15 秒）";
const wchar_t kCloudConnecting[] = L"正在连接耀林云智能客服…（最多 20 秒）";
const wchar_t kTestThreadFailed[] = L"✗ 无法启动连接测试（系统未能创建测试线程），请稍后再试";

ConnectionTestResult EmptyKeyResult() {
    return {false, std::wstring(L"✗ API Key 是空的，请先填入 ") + kLlmKeyPrefix + L" 开头的密钥"};
}

// Each missing item brings its own trailing space, so the list needs no separator logic. The
// fields are tested as passed, so a text of only spaces counts as present.
ConnectionTestResult MissingCloudFields(const std::wstring& app_id, const std::wstring& app_secret,
                                        const std::wstring& channel_id) {
    std::wstring missing;
    if (app_id.empty()) missing += L"App ID ";
    if (app_secret.empty()) missing += L"App Secret ";
    if (channel_id.empty()) missing += L"渠道 ID ";
    if (missing.empty()) return {true, L""};
    return {false, L"✗ 还缺：" + missing + L"（渠道 ID 在后台「渠道接入」里取）"};
}

ConnectionTestResult DeepSeekOutcome(bool ok, const std::wstring& model, const std::wstring& reply,
                                     const std::wstring& error) {
    if (ok) return {true, L"✓ DeepSeek 连接成功！模型 " + model + L" 已响应：" + reply};
    return {false, L"✗ DeepSeek 连接失败：" + error};
}

// ok is tested first, so the taken-over text appears only when the call gave no success; the error
// text is used when neither flag is set.
ConnectionTestResult CloudOutcome(bool ok, bool taken_over, const std::wstring& reply, const std::wstring& error) {
    if (ok) return {true, L"✓ 耀林云连接成功！AI 回复：" + reply};
    if (taken_over) return {true, L"⚠ 接口通了，但该会话已被人工接管（reply 为空），属正常状态"};
    return {false, L"✗ 耀林云连接失败：" + error};
}

}  // namespace lmj
