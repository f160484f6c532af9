// The built-in configuration document. Every store starts from it before
// config.json is merged over it, so it is the default of every key it holds, and
// the first save writes all of these keys in this order.
#include "core/config.h"

namespace lmj {

// The extern declaration in the header gives these constants external linkage; without it a const
// at namespace scope would stay private to this file. The text repeats "base_url" of the document
// below and nothing ties the two together, so a change to one has to be made in the other to keep
// them equal.
const wchar_t kDefaultLlmBaseUrl[] = L"https://api.deepseek.com";
// Repeats "base_url" of the "yorin" object below, as wide text where the document holds UTF-8.
const wchar_t kDefaultYorinBaseUrl[] = L"https://openapi.yorincloud.com";

// The text is a function-local static, built on the first call, so it can be used from another
// file's static initialisers whatever order they run in. The reference stays valid until static
// objects are destroyed at exit.
const std::string& DefaultConfigText() {
    // The raw string ends at the closing parenthesis followed by JSON and a quote, so quotes and
    // line breaks inside need no escapes. Numbers do not keep their spelling through a save: the
    // writer turns 2.0 into 2 and 0.3 into 0.29999999999999999. In a merge, an object such as
    // "guard" may be given in part, while a list such as "tab_centers" is replaced whole.
    static const std::string text = R"JSON({
  "window_title": "鹿鸣集工作台",
  "api_key": "",
  "base_url": "https://api.deepseek.com",
  "model": "deepseek-chat",
  "temperature": 0.3,
  "mode": "auto",
  "auto_start_on_launch": false,
  "close_to_tray": true,
  "system": {
    "prevent_sleep": true
  },
  "trigger_mode": "notify",
  "poll_interval": 2.0,
  "quiet_ms": 2500,
  "ocr_scale": 2.0,
  "ocr_garble_retry": true,
  "ocr_garble_filter": true,
  "auto_focus": true,
  "chat_region": {"fx": 0.29, "fy": 0.24, "fw": 0.42, "fh": 0.45},
  "input_point": {"fx": 0.45, "fy": 0.93},
  "buyer_x_max": 0.55,
  "seller_x_min": 0.55,
  "row_gap": 32,
  "send_key": "enter",
  "send_delay_min": 1.2,
  "send_delay_max": 3.5,
  "max_reply_chars": 300,
  "multi_shop": {
    "enabled": false,
    "shop_count": 4,
    "tab_y": 20,
    "tab_centers": [180, 540, 900, 1260],
    "tab_settle_ms": 900,
    "shop_gap": 1.0,
    "max_diff_before_send": 15.0
  },
  "identity": {
    "shop_region": {"fx": 0.084, "fy": 0.05, "fw": 0.15, "fh": 0.095},
    "buyer_region": {"fx": 0.295, "fy": 0.143, "fw": 0.24, "fh": 0.062},
    "visual_hash_max_dist": 8
  },
  "reply": {
    "skip_if_others_replied": false,
    "repeat_suppress_seconds": 1800,
    "handover_quiet_seconds": 3600,
    "fallback_enabled": true,
    "fallback_text": "好的，马上为您解答，请稍等，亲。",
    "fallback_min_interval_seconds": 300
  },
  "service_prompt": {
    "enabled": true,
    "region": {"fx": 0.28, "fy": 0.66, "fw": 0.52, "fh": 0.30},
    "settle_ms": 400,
    "max_clicks": 2
  },
  "notify": {
    "detect": "auto",
    "region": {"fx": 0.60, "fy": 0.62, "fw": 0.40, "fh": 0.38},
    "unread_region": {"fx": 0.04, "fy": 0.50, "fw": 0.25, "fh": 0.48},
    "window_class": "",
    "poll_interval": 1.2,
    "settle_ms": 1200,
    "dedupe_seconds": 45,
    "pending_dedupe_seconds": 90,
    "hint_dedupe_seconds": 90,
    "hint_retry_seconds": 30,
    "image_diff_threshold": 6.0,
    "fallback_seconds": 90,
    "click_dx": 0,
    "click_dy": 0,
    "second_click_dx": 0,
    "second_click_dy": 0,
    "second_click_enabled": false
  },
  "kb": {
    "enabled": true,
    "fallback_llm": false,
    "mode": "local",
    "sync_on_start": true,
    "sync_interval_seconds": 600,
    "sync_timeout_sec": 15,
    "search_timeout_sec": 8,
    "page_size": 200,
    "max_entries": 5000
  },
  "llm_verify": {
    "enabled": true,
    "only_when_uncertain": true,
    "min_interval_seconds": 60,
    "max_calls_per_hour": 20,
    "cache_ttl_seconds": 86400,
    "timeout_sec": 8,
    "model": "deepseek-chat"
  },
  "kb_learn": {
    "enabled": true,
    "min_buyer_len": 4,
    "max_buyer_len": 40,
    "allow_yorin": false,
    "allow_kb": false,
    "min_samples": 1,
    "similarity": 0.55
  },
  "update": {
    "enabled": true,
    "url": "",
    "channel": "stable",
    "check_interval_hours": 6,
    "auto_download": true,
    "auto_install": false,
    "allow_http": false,
    "timeout_sec": 15,
    "skipped_version": ""
  },
  "relogin": {
    "enabled": true,
    "window_class": "ChatLoginInOtherPlaceWnd",
    "min_interval_sec": 20,
    "max_attempts": 8,
    "pause_sec": 600,
    "verify_ms": 1500,
    "button_fx": 0.557,
    "button_fy": 0.595,
    "skip_reply_when_dialog": true
  },
  "llm_enabled": false,
  "yorin": {
    "enabled": true,
    "base_url": "https://openapi.yorincloud.com",
    "app_id": "",
    "app_secret": "",
    "channel_id": "",
    "channel_token": "",
    "visitor_prefix": "lmj",
    "timeout_sec": 20,
    "max_chars": 300,
    "fail_pause_sec": 20,
    "retry_times": 4,
    "sign_mode": "auto",
    "quota_check_sec": 1800,
    "agent_reply_enabled": true,
    "agent_poll_sec": 5.0,
    "agent_session_ttl_sec": 7200,
    "agent_sticky_enabled": true,
    "agent_sticky_sec": 600.0,
    "agent_active_sec": 240.0,
    "agent_retry_times": 4,
    "agent_retry_window_sec": 90.0,
    "agent_retry_gap_sec": 6.0,
    "visitor_group_sec": 300.0
  },
  "guard": {
    "max_per_minute": 6,
    "max_per_hour": 40,
    "max_per_day": 200,
    "cooldown_seconds": 20,
    "work_hours_only": false,
    "work_start": "08:00",
    "work_end": "23:00",
    "block_keywords": []
  }
})JSON";
    return text;
}

// Hands out a separate copy of the whole tree, so a caller can merge into it or change it without
// touching the defaults that later calls return.
JsonValue DefaultConfig() {
    // The lambda runs once, on the first call, and the language makes concurrent first callers
    // wait for it; later calls pay for a copy but not for a parse.
    static const JsonValue parsed = [] {
        std::string error;
        JsonValue doc = JsonValue::Parse(DefaultConfigText(), &error);
        // A syntax slip in the text above ends up here and empties the whole set of defaults
        // without a message, so run a parse check after editing it.
        if (!error.empty() || !doc.IsObject()) return JsonValue::MakeObject();
        return doc;
    }();
    // The static is const, so this return copies it and cannot move it out.
    return parsed;
}

}  // namespace lmj
