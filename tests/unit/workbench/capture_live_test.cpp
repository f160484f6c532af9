// Screen capture and visual hashes against the workbench simulator under Xvfb.
#include <bitset>

#include "workbench/bitmap.h"
#include "workbench_sim_fixture.h"

namespace lmj {
namespace {

using WorkbenchCapture = WorkbenchSimTest;

// Every pixel of every cell of the buyer's grid (relative to the buyer region) has the cell's
// exact grey.
bool BuyerBarsMatch(const Bitmap& region, int pattern) {
    for (int row = 0; row < 8; ++row) {
        for (int col = sim::kBuyerStripFirstColumn; col < 9; ++col) {
            const sim::Box cell = sim::BuyerStripCell(row, col);
            const uint32_t g = static_cast<uint32_t>(sim::BuyerStripGrey(pattern, row, col));
            for (int y = cell.y; y < cell.bottom(); ++y)
                for (int x = cell.x; x < cell.right(); ++x) {
                    if (PixelRgb(region, x - sim::kBuyerRegion.x, y - sim::kBuyerRegion.y) != (g << 16 | g << 8 | g)) {
                        return false;
                    }
                }
        }
    }
    return true;
}

int HashDistance(const std::wstring& a, const std::wstring& b) {
    return static_cast<int>(std::bitset<64>(std::stoull(a, nullptr, 16) ^ std::stoull(b, nullptr, 16)).count());
}

TEST_F(WorkbenchCapture, CapturedRegionHasTheExactColoursDrawn) {
    const Bitmap region = CaptureWhen(Rect(sim::kBuyerRegion), [](const Bitmap& b) { return BuyerBarsMatch(b, 0); });
    ASSERT_EQ(region.width, sim::kBuyerRegion.w);
    ASSERT_EQ(region.height, sim::kBuyerRegion.h);
    for (int col = sim::kBuyerStripFirstColumn; col < 9; ++col) {
        const sim::Box cell = sim::BuyerStripCell(4, col);
        const uint32_t g = static_cast<uint32_t>(sim::BuyerStripGrey(0, 4, col));
        EXPECT_EQ(
            PixelRgb(region, cell.x + cell.w / 2 - sim::kBuyerRegion.x, cell.y + cell.h / 2 - sim::kBuyerRegion.y),
            g << 16 | g << 8 | g)
            << "cell " << col;
    }
    EXPECT_TRUE(BuyerBarsMatch(region, 0));
    for (size_t i = 3; i < region.pixels.size(); i += 4) ASSERT_EQ(region.pixels[i], 255);

    // A seller bubble's fill, a few pixels inside its right edge, is #DCEBFF.
    const Bitmap bubble = CaptureRegion(ScreenRect{sim::kSellerTextRight + 2, 0, 4, 660});
    ASSERT_TRUE(bubble.IsValid());
    bool seen = false;
    for (int y = 0; y < bubble.height && !seen; ++y) seen = PixelRgb(bubble, 1, y) == sim::kSellerBubble;
    EXPECT_TRUE(seen);
}

TEST_F(WorkbenchCapture, EachBuyerKeepsItsOwnVisualHash) {
    auto buyer_hash = [](int pattern) {
        return VisualHash(
            CaptureWhen(Rect(sim::kBuyerRegion), [pattern](const Bitmap& b) { return BuyerBarsMatch(b, pattern); }));
    };
    auto shop_hash = [] { return VisualHash(CaptureRegion(Rect(sim::kShopRegion))); };
    const std::wstring first = buyer_hash(0);
    const std::wstring first_shop = shop_hash();
    ASSERT_EQ(first.size(), 16u);
    EXPECT_EQ(buyer_hash(0), first) << "a redraw of the same buyer gives the same hash";

    std::wstring seen[4] = {first};
    for (int i = 1; i < 4; ++i) {
        ASSERT_TRUE(sim_.Command(L"open c" + std::to_wstring(i + 1)));
        seen[i] = buyer_hash(i);
        EXPECT_EQ(shop_hash(), first_shop) << "same shop";
    }
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) EXPECT_GT(HashDistance(seen[i], seen[j]), 8) << i << " vs " << j;

    ASSERT_TRUE(sim_.Command(L"open c1"));
    EXPECT_EQ(buyer_hash(0), first);

    // Another shop changes the shop hash by more than the shop tolerance (8 + 4 bits).
    ASSERT_TRUE(sim_.Command(L"conv c9 赵** 青禾母婴用品店\nopen c9"));
    const std::wstring other_shop =
        VisualHash(CaptureWhen(Rect(sim::kShopRegion), [&](const Bitmap& b) { return VisualHash(b) != first_shop; }));
    EXPECT_GT(HashDistance(first_shop, other_shop), 12);
}

// Any number of buyers (here 40) and shops (here 12) get visual hashes of their own: every two
// buyers differ by more than the 8-bit tolerance, every two shops by more than 12 bits, and a
// buyer opened again gives the hash it had.
TEST_F(WorkbenchCapture, FortyBuyersAndTwelveShopsEachHaveAHashOfTheirOwn) {
    const int kBuyers = 40;
    const int kShops = 12;
    std::wstring setup = L"reset\n";
    for (int i = 0; i < kBuyers; ++i) {
        // Nicknames as the marketplace masks them, of varying length.
        const std::wstring nick = (i % 3 == 0   ? L"买家"
                                   : i % 3 == 1 ? L"t"
                                                : L"林") +
                                  std::wstring(1 + i % 4, L'*') + std::to_wstring(i);
        setup += L"conv b" + std::to_wstring(i) + L" " + nick + L" 店铺" + std::to_wstring(i % kShops) + L"号专营店\n";
    }
    ASSERT_TRUE(sim_.Command(setup));
    std::vector<std::wstring> buyers, shops(kShops);
    for (int i = 0; i < kBuyers; ++i) {
        ASSERT_TRUE(sim_.Command(L"open b" + std::to_wstring(i)));
        const Bitmap region =
            CaptureWhen(Rect(sim::kBuyerRegion), [i](const Bitmap& b) { return BuyerBarsMatch(b, i); });
        ASSERT_TRUE(BuyerBarsMatch(region, i)) << "buyer " << i << " not drawn";
        buyers.push_back(VisualHash(region));
        if (i < kShops) shops[i] = VisualHash(CaptureRegion(Rect(sim::kShopRegion)));
    }
    for (int i = 0; i < kBuyers; ++i)
        for (int j = i + 1; j < kBuyers; ++j)
            EXPECT_GT(HashDistance(buyers[i], buyers[j]), 8) << "buyers " << i << " and " << j;
    for (int i = 0; i < kShops; ++i)
        for (int j = i + 1; j < kShops; ++j)
            EXPECT_GT(HashDistance(shops[i], shops[j]), 12) << "shops " << i << " and " << j;
    // The same buyer later, and a buyer of a shop seen before: their hashes again.
    for (int i : {0, 17, 39}) {
        ASSERT_TRUE(sim_.Command(L"open b" + std::to_wstring(i)));
        const Bitmap region =
            CaptureWhen(Rect(sim::kBuyerRegion), [i](const Bitmap& b) { return BuyerBarsMatch(b, i); });
        EXPECT_LE(HashDistance(VisualHash(region), buyers[i]), 8) << "buyer " << i;
        EXPECT_LE(HashDistance(VisualHash(CaptureRegion(Rect(sim::kShopRegion))), shops[i % kShops]), 12)
            << "shop of buyer " << i;
    }
}

// Look-alike buyers: a conversation made to look like another (added, or changed in place with
// its own chat) shows the very same shop and buyer regions, byte for byte, as the assistant
// captures them; only the chat tells them apart. An ordinary other buyer of another shop
// differs in both regions.
TEST_F(WorkbenchCapture, ALookalikeShowsTheSameIdentityRegionsByteForByte) {
    ASSERT_TRUE(
        sim_.Command(L"conv c9 赵** 青禾母婴用品店\nbuyer c9 奶瓶有现货吗\nlookalike c10 c9\nbuyer c10 尺码偏大吗\n"
                     L"lookalike c2 c9\nconv c11 钱** 云杉户外装备店\nbuyer c11 帐篷防水吗"));
    struct Regions {
        Bitmap shop, buyer, chat;
    };
    Bitmap last_chat = CaptureRegion(Rect(sim::kChatRegion));
    // One capture of the screen once it shows the conversation's chat (each chat here differs
    // from the one before), cut into the regions the assistant reads.
    auto open = [&](const wchar_t* conv) {
        EXPECT_TRUE(sim_.Command(std::wstring(L"open ") + conv));
        const sim::Box all = {0, 0, sim::kScreenW, sim::kScreenH};
        auto cut = [](const Bitmap& screen, const sim::Box& b) { return Bitmap::Crop(screen, b.x, b.y, b.w, b.h); };
        const Bitmap screen = CaptureWhen(
            Rect(all), [&](const Bitmap& b) { return cut(b, sim::kChatRegion).pixels != last_chat.pixels; });
        Regions r{cut(screen, sim::kShopRegion), cut(screen, sim::kBuyerRegion), cut(screen, sim::kChatRegion)};
        EXPECT_NE(r.chat.pixels, last_chat.pixels) << WideToUtf8(conv) << " never showed its chat";
        last_chat = r.chat;
        return r;
    };
    const Regions original = open(L"c9");
    for (const wchar_t* twin : {L"c10", L"c2"}) {
        SCOPED_TRACE(WideToUtf8(twin));
        const Regions r = open(twin);
        ASSERT_EQ(r.shop.pixels.size(), static_cast<size_t>(sim::kShopRegion.w * sim::kShopRegion.h * 4));
        EXPECT_TRUE(r.shop.pixels == original.shop.pixels) << "shop region";
        EXPECT_TRUE(r.buyer.pixels == original.buyer.pixels) << "buyer region";
        EXPECT_NE(r.chat.pixels, original.chat.pixels);
    }
    const Regions other = open(L"c11");
    EXPECT_NE(other.shop.pixels, original.shop.pixels);
    EXPECT_NE(other.buyer.pixels, original.buyer.pixels);

    std::vector<std::string> events;
    for (const sim::SimEvent& e : sim_.Events()) {
        if (e.name == "lookalike") {
            events.push_back(
                WideToUtf8(e.Field("conv") + L" " + e.Field("of") + L" " + e.Field("nick") + L" " + e.Field("action")));
        }
    }
    EXPECT_EQ((std::vector<std::string>{"c10 c9 赵** added", "c2 c9 赵** changed"}), events);
    EXPECT_FALSE(sim_.Command(L"lookalike c12 nosuch"));
    EXPECT_FALSE(sim_.Command(L"lookalike c9 c9"));
}

TEST_F(WorkbenchCapture, RectanglesPartlyOrWhollyOffScreen) {
    const Bitmap partly = CaptureRegion(ScreenRect{-100, 300, 400, 50});
    ASSERT_EQ(partly.width, 400);
    ASSERT_EQ(partly.height, 50);
    const Bitmap inside = CaptureRegion(ScreenRect{0, 300, 300, 50});
    ASSERT_TRUE(inside.IsValid());
    // The on-screen part at its place, the part beyond the edge black.
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 100; ++x) ASSERT_EQ(PixelRgb(partly, x, y), 0u) << x << "," << y;
        for (int x = 0; x < 300; ++x) ASSERT_EQ(PixelRgb(partly, x + 100, y), PixelRgb(inside, x, y)) << x << "," << y;
    }

    static const struct {
        ScreenRect rect;
        const wchar_t* error;
    } cases[] = {
        {{-500, 0, 400, 10},
         L"截图区域完全在屏幕外（区域 -500,0 400x10，屏幕 1920x1080）——工作台可能已最小化或换了显示器，请重新校准"},
        {{1920, 0, 10, 10},
         L"截图区域完全在屏幕外（区域 1920,0 10x10，屏幕 1920x1080）——工作台可能已最小化或换了显示器，请重新校准"},
        {{0, -10, 10, 10},
         L"截图区域完全在屏幕外（区域 0,-10 10x10，屏幕 1920x1080）——工作台可能已最小化或换了显示器，请重新校准"},
    };
    for (const auto& c : cases) {
        std::wstring error;
        EXPECT_FALSE(CaptureRegion(c.rect, &error).IsValid());
        EXPECT_EQ(error, c.error);
    }
}

// One frame captured into again and again holds, each time, what a fresh capture of that moment
// holds: after the screen changed, after a capture of another size, and for a rectangle partly
// off screen after one wholly on it (nothing of the earlier picture stays where the screen ends).
TEST_F(WorkbenchCapture, AFrameCapturedAgainHoldsWhatAFreshCaptureHolds) {
    ScreenFrame frame;
    auto holds_fresh = [&frame](const ScreenRect& rect) {
        std::wstring error;
        if (!frame.Capture(rect, &error)) return ::testing::AssertionFailure() << WideToUtf8(error);
        const Bitmap fresh = CaptureRegion(rect);
        const PixelView view = frame.View();
        if (view.width != rect.w || view.height != rect.h) return ::testing::AssertionFailure() << "size";
        if (frame.ToBitmap().pixels != fresh.pixels) return ::testing::AssertionFailure() << "pixels differ";
        return ::testing::AssertionSuccess();
    };
    const ScreenRect chat = Rect(sim::kChatRegion);
    EXPECT_TRUE(holds_fresh(chat)) << "first capture";
    const Bitmap before = CaptureRegion(chat);
    ASSERT_TRUE(sim_.Command(L"buyer c1 请问这款锅可以用电磁炉吗？"));
    CaptureWhen(chat, [&before](const Bitmap& b) { return b.pixels != before.pixels; });
    EXPECT_TRUE(holds_fresh(chat)) << "after the screen changed";
    EXPECT_NE(before.pixels, frame.ToBitmap().pixels);
    EXPECT_TRUE(holds_fresh(Rect(sim::kBuyerRegion))) << "another size";
    EXPECT_TRUE(holds_fresh(ScreenRect{0, 300, 400, 50})) << "on screen";
    EXPECT_TRUE(holds_fresh(ScreenRect{-100, 300, 400, 50})) << "partly off screen";
    EXPECT_TRUE(holds_fresh(ScreenRect{0, 300, 400, 50})) << "on screen again";

    std::wstring error;
    EXPECT_FALSE(frame.Capture(ScreenRect{-500, 0, 400, 10}, &error));
    EXPECT_FALSE(frame.View().IsValid()) << "a failed capture leaves no picture";
    EXPECT_FALSE(frame.ToBitmap().IsValid());
}

TEST_F(WorkbenchCapture, SizesBeyondThirtyTwoBitsAreRefusedNotWrapped) {
    static const struct {
        ScreenRect rect;
        const wchar_t* error;
    } cases[] = {
        // 70000 x 70000 x 4 bytes does not fit 32 bits: computed in 32 bits it would wrap around.
        {{0, 0, 70000, 70000}, L"创建位图失败（内存不足？）"},
        {{-2147483000, 0, 2147483647, 10}, L"创建位图失败（内存不足？）"},
        {{2147483000, 0, 1000, 10},
         L"截图区域完全在屏幕外（区域 2147483000,0 1000x10，屏幕 1920x1080）——工作台可能已最小化或换了显示器，请重新校准"},
    };
    for (const auto& c : cases) {
        std::wstring error;
        EXPECT_FALSE(CaptureRegion(c.rect, &error).IsValid());
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace lmj
