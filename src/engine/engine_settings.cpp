// How the configuration reaches the engine's parts: the three shared configuration steps, the
// two re-configuration paths the desktop shell calls, the prevent-sleep switch and the pause.
#include "core/text_util.h"
#include "engine/engine.h"

namespace lmj {

void Engine::ConfigureLlm() {
    const std::wstring knowledge = ReadFileWide(DataPath(L"knowledge.md"));
    const double temperature = config_.GetDouble("temperature", 0.4);
    const std::wstring model = config_.GetString("model", kDefaultLlmModel);
    const std::wstring base_url = config_.GetString("base_url", kDefaultLlmBaseUrl);
    const std::wstring api_key = config_.GetString("api_key", L"");
    reply_llm_.Configure(api_key, base_url, model, temperature, 300, knowledge, 30);
}

void Engine::ConfigureCloud() {
    // Not under cloud_mutex_: that is held for whole requests (retries included), and the UI
    // thread must not wait for one. The client takes the new settings under its own short lock
    // and a request in flight finishes with the settings it started with.
    cloud_.ConfigureFrom(config_);
}

void Engine::LoadAiSettings() {
    kb_.SetCachePath(DataPath(L"local_kb.json"));
    if (kb_.LoadCache()) {
        Log(L"info", FormatW(L"本地知识库已载入 %d 条（云端只读副本）", kb_.Count()));
    } else {
        Log(L"info", L"本地知识库缓存尚未生成，等待首次定时同步");
    }
    verify_gate_.Configure(
        config_.GetBool("llm_verify.enabled", true), config_.GetBool("llm_verify.only_when_uncertain", true),
        config_.GetDouble("llm_verify.min_interval_seconds", 60), config_.GetInt("llm_verify.max_calls_per_hour", 20),
        config_.GetDouble("llm_verify.cache_ttl_seconds", 86400));
    verify_llm_.Configure(config_.GetString("api_key", L""), config_.GetString("base_url", kDefaultLlmBaseUrl),
                          config_.GetString("llm_verify.model", kDefaultLlmModel), 0, 64, L"",
                          config_.GetInt("llm_verify.timeout_sec", 8));
}

std::vector<std::wstring> Engine::ConfiguredBlockKeywords() const {
    std::vector<std::wstring> keywords;
    const JsonValue list = config_.Get("guard.block_keywords");
    if (list.IsArray()) {
        for (size_t i = 0; i < list.Size(); ++i) {
            const std::wstring word = TrimWhitespace(list.At(i).AsWString());
            if (!word.empty()) keywords.push_back(word);
        }
    }
    return keywords;
}

void Engine::ConfigureGuard() {
    // The merchant's own block keywords are in force from the start (an empty list means the
    // built-in words).
    guard_.Configure(ConfiguredBlockKeywords(), config_.GetInt("guard.max_per_minute", 6),
                     config_.GetInt("guard.max_per_hour", 40), config_.GetInt("guard.max_per_day", 200),
                     config_.GetDouble("guard.cooldown_seconds", 20), config_.GetBool("guard.work_hours_only", false),
                     config_.GetString("guard.work_start", L"08:00"), config_.GetString("guard.work_end", L"23:00"));
}

void Engine::ApplyConfig(const JsonValue& patch) {
    bool saved = false;
    {
        std::lock_guard<std::mutex> settings(settings_mutex_);
        JsonValue document = config_.Snapshot();
        document.MergeFrom(patch);
        config_.Replace(document);
        saved = config_.Save();
    }
    {
        std::lock_guard<std::mutex> state(state_mutex_);
        mode_text_ = config_.GetString("mode", L"auto");
    }
    ConfigureLlm();
    ConfigureCloud();
    LoadAiSettings();
    detectors_.LoadSettings(config_);
    ConfigureGuard();
    // The settings are in force either way; the log says "updated" only when they also
    // reached config.json.
    if (saved) {
        Log(L"info", L"配置已更新");
    } else {
        Log(L"warn", L"配置已生效，但保存 config.json 失败（重启后会丢失）：" + config_.PathW());
    }
}

void Engine::ReloadSettings() {
    config_.Load();
    ConfigureLlm();
    ConfigureCloud();
    LoadAiSettings();
    detectors_.LoadSettings(config_);
    relogin_.Configure(config_);
    // A reload keeps the guard's limits until the settings are applied, but never leaves the
    // block keywords behind the file.
    const GuardSettings g = guard_.Settings();
    guard_.Configure(ConfiguredBlockKeywords(), g.max_per_minute, g.max_per_hour, g.max_per_day, g.cooldown_seconds,
                     g.work_hours_only, g.work_start, g.work_end);
}

void Engine::SetPreventSleep(bool on) {
    prevent_sleep_enabled_ = on;
    config_.Set("system.prevent_sleep", JsonValue(on));
    config_.Save();
    Log(L"info", on ? L"已开启防息屏（设置已保存）" : L"已关闭防息屏（设置已保存）");
}

void Engine::TogglePause(const std::wstring& reason) {
    if (guard_.IsPaused()) {
        guard_.Resume();
        Log(L"info", L"护栏已恢复");
    } else {
        guard_.Pause(reason, 0);
        Log(L"warn", L"护栏已暂停：" + reason);
    }
}

}  // namespace lmj
