// The identity a chat picture is read with is the buyer whose chat it is: the identity regions
// are looked at right before and right after the picture, and a switch in between (the merchant
// clicking another conversation at that moment) means the picture is taken again.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>

#include "engine/engine.h"
#include "engine_fixture.h"
#include "workbench/chat_picture.h"
#include "workbench/workbench_sim_fixture.h"

namespace lmj {
namespace {

using namespace engine_testing;

// Runs a step right after each picture of the chat area is taken, before the engine goes on.
struct AfterChatPicture {
    std::mutex mutex;
    std::function<void()> step;
    int pictures = 0;
};

class ChatCaptureTest : public WorkbenchSimTest {
protected:
    void SetUp() override {
        WorkbenchSimTest::SetUp();
        ASSERT_TRUE(sim_.Command(L"set auto_signs off"));
        dir_ = Folder(L"chat_capture");
        WriteFileBytes(PathJoin(dir_, L"config.json"), "{\"mode\":\"manual\"}");
        EngineOptions options = Options(dir_);
        std::shared_ptr<AfterChatPicture> hook = hook_;
        options.seam.capture = [hook](const ScreenRect& rect, std::wstring* error) {
            const Bitmap picture = CaptureRegion(rect, error);
            std::function<void()> step;
            {
                std::lock_guard<std::mutex> lock(hook->mutex);
                if (rect.w == sim::kChatRegion.w && rect.h == sim::kChatRegion.h) {
                    ++hook->pictures;
                    step = hook->step;
                }
            }
            if (step) step();
            return picture;
        };
        engine_ = std::make_unique<Engine>(options);
        bool ok = false;
        rect_ = engine_->RegionFromConfig("chat_region", &ok);
        ASSERT_TRUE(ok);
    }
    void TearDown() override {
        engine_.reset();
        WorkbenchSimTest::TearDown();
    }
    void Open(const std::wstring& conv) {
        ASSERT_TRUE(sim_.Command(L"open " + conv));
        SleepMs(400);  // on the screen, not only in the simulator
    }
    void After(std::function<void()> step) {
        std::lock_guard<std::mutex> lock(hook_->mutex);
        hook_->step = std::move(step);
    }

    std::wstring dir_;
    std::shared_ptr<AfterChatPicture> hook_ = std::make_shared<AfterChatPicture>();
    std::unique_ptr<Engine> engine_;
    ScreenRect rect_;
};

TEST_F(ChatCaptureTest, ASwitchRightAfterTheChatPictureGivesThePictureOfTheBuyerWhoseIdentityItHas) {
    Open(L"c1");
    After([this] {
        After(nullptr);
        Open(L"c2");
    });
    const ChatCapture got = EngineTestAccess::CaptureChat(*engine_, rect_);
    // c2 is open now: its chat and its buyer.
    const Bitmap c2_chat = CaptureRegion(rect_);
    const IdentitySnapshot c2 = engine_->CaptureIdentityHashes();
    ASSERT_TRUE(got.picture.IsValid());
    ASSERT_FALSE(c2.buyer_hash.empty());
    EXPECT_EQ(got.identity.buyer_hash, c2.buyer_hash);
    EXPECT_EQ(ChatChangePercent(c2_chat, got.picture), 0) << "the picture is c2's chat, as the identity says";
    EXPECT_FALSE(got.unsettled);
}

TEST_F(ChatCaptureTest, AWorkbenchThatKeepsSwitchingIsNotReadAndSaysSo) {
    Open(L"c1");
    bool on_c1 = true;
    After([this, &on_c1] {
        on_c1 = !on_c1;
        Open(on_c1 ? L"c1" : L"c2");
    });
    const ChatCapture got = EngineTestAccess::CaptureChat(*engine_, rect_);
    After(nullptr);
    EXPECT_TRUE(got.unsettled);
    EXPECT_FALSE(got.picture.IsValid());
    EXPECT_EQ(hook_->pictures, 3);
    EXPECT_NE(FindLog(LogTexts(*engine_), L"聊天区截图期间会话一直在切换（买家区前后不一致，已试 3 次），这次不读取"),
              -1);
}

}  // namespace
}  // namespace lmj
