// Who the open conversation is with: the shop and buyer regions of the workbench window,
// their visual hashes and the names read from them.
#include "engine/engine.h"

namespace lmj {

IdentitySnapshot Engine::CaptureIdentityHashes() {
    IdentitySnapshot snapshot;
    bool shop_ok = false, buyer_ok = false;
    const ScreenRect shop_rect = RegionFromConfig("identity.shop_region", &shop_ok);
    const ScreenRect buyer_rect = RegionFromConfig("identity.buyer_region", &buyer_ok);
    if (!shop_ok || !buyer_ok) return snapshot;
    const Bitmap shop = CaptureRegion(shop_rect);
    const Bitmap buyer = CaptureRegion(buyer_rect);
    if (shop.IsValid()) snapshot.shop_hash = VisualHash(shop);
    if (buyer.IsValid()) snapshot.buyer_hash = VisualHash(buyer);
    return snapshot;
}

}  // namespace lmj
