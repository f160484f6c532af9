// The OCR service's capture hooks with the simulator, through the same recogniser the assistant
// uses: a recognition that matches an armed hook has the simulator run its command before the
// answer comes back, so the screen changes exactly between a read and the action on it. The
// presets tell the popup's read from the pending list's read.
#include "common/loopback_http.h"
#include "core/json_value.h"
#include "workbench/ocr_engine.h"
#include "workbench_sim_fixture.h"

namespace lmj {
namespace {

using sim::SimEvent;

// The host path of a file of this Wine prefix: the OCR service is a host program.
std::string HostPath(const std::wstring& path) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    const auto unix_name =
        reinterpret_cast<UnixName>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unix_name) return std::string();
    char* name = unix_name(path.c_str());
    if (!name) return std::string();
    std::string out = name;
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

int OcrPort() {
    wchar_t port[16] = {};
    const DWORD n = GetEnvironmentVariableW(L"LMJ_OCR_PORT", port, 16);
    return n > 0 && n < 16 ? _wtoi(port) : 47613;
}

class SimCaptureHook : public WorkbenchSimTest {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        inbox_ = std::wstring(temp) + L"lmj_hook_inbox_" + std::to_wstring(GetCurrentProcessId()) + L".txt";
        CloseHandle(CreateFileW(inbox_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                CREATE_ALWAYS, 0, nullptr));
        WorkbenchSimTest::SetUp();
        ocr_.scale = 2.0;  // the assistant's default enlargement
        std::wstring error;
        ASSERT_TRUE(ocr_.Start(&error)) << WideToUtf8(error);
    }
    void TearDown() override {
        Hooks(L"DELETE");
        WorkbenchSimTest::TearDown();
        DeleteFileW(inbox_.c_str());
    }
    std::wstring SimArgs() override { return L"--inbox \"" + inbox_ + L"\""; }

    // Arms a hook of the preset with that command.
    void Arm(const char* preset, const std::wstring& command) {
        JsonValue hook = JsonValue::MakeObject();
        hook.Set("preset", preset);
        hook.Set("inbox", HostPath(inbox_));
        hook.Set("events", HostPath(sim_.LogPath()));
        hook.Set("command", command);
        std::string reply;
        ASSERT_EQ(200, testing_util::LoopbackExchange(OcrPort(), L"POST", L"/hook", hook.Dump(), &reply)) << reply;
    }

    JsonValue Hooks(const wchar_t* method) {
        std::string reply;
        std::wstring path = L"/hook?inbox=";
        for (char c : HostPath(inbox_)) path += c == '/' ? std::wstring(L"%2F") : std::wstring(1, c);
        testing_util::LoopbackExchange(OcrPort(), method, path, "", &reply);
        return JsonValue::Parse(reply);
    }

    // Reads a screen box through the recogniser once it shows dark text; the lines joined.
    std::wstring Read(const sim::Box& box) {
        const Bitmap shot = CaptureWhen(Rect(box), [](const Bitmap& b) {
            for (int y = 0; y < b.height; y += 2)
                for (int x = 0; x < b.width; x += 2)
                    if (Bitmap::GreyAt(b, x, y) < 0x60) return true;
            return false;
        });
        std::wstring text;
        for (const OcrLine& l : ocr_.Recognize(shot, 0)) text += l.text + L"|";
        return text;
    }

    std::vector<std::string> Triggers(long seq) {
        std::vector<std::string> out;
        for (const SimEvent& e : sim_.EventsAfter(seq, "trigger")) out.push_back(WideToUtf8(e.Field("event")));
        return out;
    }

    std::wstring inbox_;
    OcrEngine ocr_;
};

TEST_F(SimCaptureHook, TheCommandRunsBetweenTheCaptureAndTheAnswer) {
    ASSERT_TRUE(sim_.Command(L"buyer c2 这个有白色的吗"));  // c2's popup and pending row
    Arm("popup", L"buyer c4 尺寸多大");
    Arm("pending", L"pending move c4 0");

    // The popup as the assistant captures it (its top 80 px): the answer is the picture taken,
    // and by then another buyer's popup has replaced it.
    long seq = sim_.LastSeq();
    const std::wstring popup = Read({sim::kPopupBox.x, sim::kPopupBox.y, sim::kPopupBox.w, 80});
    std::vector<SimEvent> shown = sim_.EventsAfter(seq, "popup_shown");  // at once: no waiting here
    EXPECT_NE(std::wstring::npos, popup.find(L"白色")) << WideToUtf8(popup);
    EXPECT_EQ(std::vector<std::string>{"capture_popup"}, Triggers(seq)) << "the pending hook waits for its read";
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(L"c4", shown[0].Field("conv"));

    // The notify region, popup and all, with the pending list: c4's row moves up before the
    // answer, which still shows c2 first.
    Arm("popup", L"mark the popup hook must not fire on the notify region");
    seq = sim_.LastSeq();
    const std::wstring region = Read(sim::kNotifyRegion);
    const std::vector<SimEvent> moved = sim_.EventsAfter(seq, "pending_moved");
    EXPECT_NE(std::wstring::npos, region.find(L"白色")) << WideToUtf8(region);
    EXPECT_EQ(std::vector<std::string>{"capture_pending"}, Triggers(seq));
    ASSERT_EQ(1u, moved.size());
    EXPECT_EQ(L"c4", moved[0].Field("conv"));

    const JsonValue state = Hooks(L"GET");
    ASSERT_EQ(2u, state.Get("fired").Size()) << state.Dump();
    for (size_t i = 0; i < 2; ++i) EXPECT_TRUE(state.Get("fired").At(i).Get("acted").AsBool()) << state.Dump();
    EXPECT_EQ(1u, state.Get("armed").Size()) << state.Dump();
    EXPECT_EQ(1, Hooks(L"DELETE").Get("dropped").AsInt());
}

}  // namespace
}  // namespace lmj
