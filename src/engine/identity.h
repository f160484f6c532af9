// Who the open conversation is with, read from two small regions of the workbench window, and
// the keys, ids and labels made from it.
#pragma once

#include <string>

namespace lmj {

struct IdentitySnapshot {
    std::wstring shop_name;
    std::wstring buyer_nickname;
    std::wstring shop_hash;   // VisualHash of the shop region, 16 hex digits; empty when not captured
    std::wstring buyer_hash;  // VisualHash of the buyer region
};

std::wstring MakeSessionKey(const IdentitySnapshot& identity);
bool SameVisualHash(const IdentitySnapshot& a, const IdentitySnapshot& b, int max_dist);
int VisualHashDistance(const std::wstring& a, const std::wstring& b);
std::wstring MakeVisitorId(const std::wstring& prefix, const std::wstring& key);
std::wstring NormalizeName(const std::wstring& text);
std::wstring VisitorDisplayName(const std::wstring& visitor_id, const std::wstring& detail);
std::wstring SessionDisplayLabel(const IdentitySnapshot& identity, const std::wstring& visitor_id,
                                 const std::wstring& detail);

}  // namespace lmj
