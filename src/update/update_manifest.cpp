/*
 * Turns the bytes of a manifest into an UpdateInfo and compares version texts. ParseManifest picks
 * the entry, cleans its fields, refuses it at the first rule it breaks, and only then resolves the
 * package address and has update_source.cpp judge it against the manifest's location. The caller's
 * info is written in the last step, after every check has passed. IsRemoteUrl and DirName also
 * serve that trust check, so a change to them changes which packages are accepted.
 */
#include "update/update_manifest.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/json_value.h"
#include "core/text_util.h"
#include "update/update_source.h"

namespace lmj {

const wchar_t kManifestNotJson[] = L"update.json 不是合法 JSON：";
const wchar_t kManifestNoVersion[] = L"清单缺少 version";
const wchar_t kManifestNoUrl[] = L"清单缺少 url（新版 exe 的地址）";
const wchar_t kManifestBadSha256[] = L"清单缺少合法的 sha256（必须 64 位十六进制），为安全起见拒绝升级";
const wchar_t kManifestUntrustedUrl[] =
    L"清单里的包地址不可信（https 清单只能指向 https 包，本地清单只能指向同一文件夹里的文件，"
    L"不能含 ..）：";
const wchar_t kManifestControlCharacter[] = L"清单里的 version 或 url 含控制字符，为安全起见拒绝升级";

namespace {

// Capping after each digit keeps the next step at 100000 * 10 + 9 or less, so a long run of digits
// cannot overflow an int. Numbers above the cap compare as equal.
constexpr int kVersionPartCap = 100000;
constexpr size_t kVersionParts = 4;

bool IsSlash(wchar_t c) { return c == L'/' || c == L'\\'; }

// A stated size that does not fit 64 bits (or is not a number at all) must never be cast:
// it counts as too big, so the download refuses it.
int64_t SizeFromDouble(double d) {
    // 2^63 is exact as a double, while the largest int64_t is not, so the test compares with >=
    // against 2^63. The lower bound -2^63 does fit and passes.
    const double limit = 9223372036854775808.0;  // 2^63
    if (std::isnan(d) || d >= limit || d < -limit) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(d);
}

std::wstring Text(const JsonValue& entry, const char* key) { return entry.Get(key).AsWString(); }

}  // namespace

// Collects runs of digits; whatever stands between them only separates. For "v1.2" the v is
// skipped, the dot stores 1, and 2 is stored after the loop because nothing follows it. `have`
// tells a number 0 from no number at all.
std::vector<int> ParseVersion(const std::wstring& text) {
    std::vector<int> parts;
    bool have = false;
    int current = 0;
    for (wchar_t c : text) {
        if (c >= L'0' && c <= L'9') {
            current = (have ? current : 0) * 10 + (c - L'0');
            if (current > kVersionPartCap) current = kVersionPartCap;
            have = true;
        } else if (have) {
            parts.push_back(current);
            have = false;
            // Further numbers are ignored: "1.2.3.4.5" gives 1,2,3,4.
            if (parts.size() == kVersionParts) return parts;
        }
    }
    if (have && parts.size() < kVersionParts) parts.push_back(current);
    return parts;
}

int CompareVersions(const std::wstring& a, const std::wstring& b) {
    const std::vector<int> pa = ParseVersion(a);
    const std::vector<int> pb = ParseVersion(b);
    size_t n = pa.size() > pb.size() ? pa.size() : pb.size();
    if (n < 1) n = 1;
    for (size_t i = 0; i < n; ++i) {
        // A missing number reads as 0, so "1.2" equals "1.2.0"; "1.10" is higher than "1.9"
        // because numbers are compared, not characters.
        const int x = i < pa.size() ? pa[i] : 0;
        const int y = i < pb.size() ? pb[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

bool ParseManifest(const std::string& bytes, const std::wstring& location, const std::wstring& channel,
                   UpdateInfo* info, std::wstring* error) {
    std::string text = bytes;
    // Drops a UTF-8 byte order mark, which some editors write and which is not part of the JSON
    // text.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);

    std::string parse_error;
    const JsonValue root = JsonValue::Parse(text, &parse_error);
    if (!parse_error.empty() || !root.IsObject()) {
        *error = kManifestNotJson + Utf8ToWide(parse_error);
        return false;
    }

    const JsonValue* entry = &root;
    // A version at the root wins, and the channel is then not looked at, even if a branch of that
    // name exists.
    if (!root.Has("version")) {
        const JsonValue& branch = root.Get(WideToUtf8(channel));
        if (!branch.IsObject()) {
            *error = L"update.json 里找不到 version 字段，也没有 " + channel + L" 分支";
            return false;
        }
        entry = &branch;
    }

    // Filled aside so that a refused manifest leaves the caller's info untouched.
    UpdateInfo parsed;
    parsed.version = TrimWhitespace(Text(*entry, "version"));
    parsed.build = entry->Get("build").AsInt(0);
    parsed.url = TrimWhitespace(Text(*entry, "url"));
    // Lower-cased before the check, so a hash in capitals is accepted and stored in one form.
    parsed.sha256 = ToLowerAscii(WideToUtf8(TrimWhitespace(Text(*entry, "sha256"))));
    parsed.size = SizeFromDouble(entry->Get("size").AsDouble(0.0));
    parsed.notes = Text(*entry, "notes");
    parsed.min_version = TrimWhitespace(Text(*entry, "min_version"));
    parsed.published_at = Text(*entry, "published_at");
    parsed.mandatory = entry->Get("mandatory").AsBool(false);

    // A NUL or line break inside a name or an address would make the checks read another text
    // than the one the system opens or the log shows.
    if (HasControlCharacter(parsed.version) || HasControlCharacter(parsed.url)) {
        *error = kManifestControlCharacter;
        return false;
    }
    if (parsed.version.empty()) {
        *error = kManifestNoVersion;
        return false;
    }
    if (parsed.url.empty()) {
        *error = kManifestNoUrl;
        return false;
    }
    if (!IsSha256Hex(parsed.sha256)) {
        *error = kManifestBadSha256;
        return false;
    }
    parsed.url = ResolvePackageUrl(location, parsed.url);
    if (!IsPackageSourceTrusted(location, parsed.url)) {
        *error = kManifestUntrustedUrl + DisplayAddress(parsed.url);
        return false;
    }
    *info = std::move(parsed);
    return true;
}

std::wstring ResolvePackageUrl(const std::wstring& location, const std::wstring& url) {
    if (url.empty() || StartsWith(url, L"file://") || url.find(L"://") != std::wstring::npos) {
        return url;
    }
    if (url.size() >= 2 && url[1] == L':') return url;
    // Must precede the single-slash case, or a network share named by a remote manifest would be
    // glued onto its host.
    if (StartsWith(url, L"\\\\")) return url;
    const bool remote = IsRemoteUrl(location);
    if (IsSlash(url[0])) {
        if (!remote) return url;
        // IsRemoteUrl has already found "://", so this search cannot fail.
        const size_t host_start = location.find(L"://") + 3;
        const size_t host_end = location.find_first_of(L"/\\", host_start);
        // No slash is added, since url begins with one; a location without a path is used whole.
        return (host_end == std::wstring::npos ? location : location.substr(0, host_end)) + url;
    }
    const size_t last = location.find_last_of(L"/\\");
    if (last == std::wstring::npos) return url;
    return location.substr(0, last) + (remote ? L"/" : L"\\") + url;
}

// True for any scheme but file, not just https; IsSourceAllowed decides which of them may be used.
bool IsRemoteUrl(const std::wstring& text) {
    return text.find(L"://") != std::wstring::npos && !StartsWith(text, L"file://");
}

bool IsSha256Hex(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

std::string ToLowerAscii(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The separator itself is dropped: D:\a\b.exe gives D:\a, and D:\b.exe gives D: alone.
std::wstring DirName(const std::wstring& path) {
    const size_t last = path.find_last_of(L"/\\");
    return last == std::wstring::npos ? std::wstring() : path.substr(0, last);
}

}  // namespace lmj
