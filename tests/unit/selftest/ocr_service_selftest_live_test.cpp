// The OCR self-test against a scripted recogniser: a region that reads as empty passes only
// when the printed sample is read, so a broken recogniser is never reported as working.
#include "selftest/ocr_service_selftest.h"

#include <gtest/gtest.h>

#include "report_files.h"

namespace lmj {
namespace {

using testing_reports::FreshBaseDir;
using testing_reports::ReadRawBytes;

// Chooses its answer by picture width alone, which is how a test decides whether the captured
// region, the printed sample or neither is readable. The runner turns to the sample after the
// region gave no text.
class WidthScriptedOcr : public OcrRecognizer {
public:
    WidthScriptedOcr(bool create_ok, int answer_width) : create_ok_(create_ok), answer_width_(answer_width) {}
    bool Create(std::wstring* language, std::wstring* error) override {
        *language = L"zh-Hans-CN";
        if (!create_ok_) *error = L"没有可用的 OCR 语言";
        return create_ok_;
    }
    // One line for pictures of the scripted width, none for the others.
    std::vector<OcrRawLine> Recognize(Bitmap picture, const std::function<bool()>&) override {
        if (picture.width != answer_width_) return {};
        OcrRawLine line;
        line.text = L"自检样张";
        // The first two numbers are the position that the report prints, padded to four places:
        // "x=  12 y=   8".
        line.words.push_back({12, 8, 80, 30});
        return {line};
    }

private:
    bool create_ok_;
    int answer_width_;
};

struct OcrRun {
    int code;
    std::string report;
};

OcrRun RunWith(const wchar_t* name, bool create_ok, int answer_width) {
    const std::wstring base = FreshBaseDir(name, L"ocr_test.txt");
    OcrRun r;
    // The runner takes a factory, not a recogniser; the lambda copies both settings, so each
    // object it makes follows the same script.
    r.code = RunOcrSelfTest(base, [=] { return std::make_unique<WidthScriptedOcr>(create_ok, answer_width); });
    r.report = ReadRawBytes(PathJoin(PathJoin(base, L"logs"), L"ocr_test.txt"));
    return r;
}

TEST(OcrSelfTest, OutcomesAndTheirExitCodes) {
    const Bitmap sample = PrintedTextPicture(L"自检样张");
    // The blank-region case uses sample.width as its script, so a picture that failed to draw
    // would make that case meaningless.
    ASSERT_TRUE(sample.IsValid());
    // Width 900 answers for the 900x420 region. The sample's width leaves the region empty but
    // reads the sample, which is still a pass; this needs a sample that is not itself 900 wide.
    // Width -1 fits no picture, so both reads fail and the code is 4. Without an engine the code
    // is 2.
    const struct {
        const wchar_t* name;
        bool create_ok;
        int answer_width;
        int code;
        const wchar_t* tail;
    } cases[] = {
        {L"ocr_lines", true, 900, 0,
         L"[OK] 截到 900x420\n[OK] 识别到 1 行\n---- 识别结果 ----\nx=  12 y=   8  自检样张\n"},
        {L"ocr_blank", true, sample.width, 0,
         L"[OK] 识别到 0 行\n---- 识别结果 ----\n[提示] 该区域当前没有可识别文字（屏幕上那块是空白），不代表 OCR 不可用。\n"},
        {L"ocr_broken", true, -1, 4,
         L"[OK] 识别到 0 行\n---- 识别结果 ----\n[FAIL] 识别失败：该区域没有读出文字，内置样张也没有读出文字（OCR 识别超时或出错）\n"},
        {L"ocr_no_engine", false, 900, 2,
         L"[FAIL] OCR 引擎初始化失败（本机可能缺中文 OCR 语言包）\n原因：没有可用的 OCR 语言\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.name));
        const OcrRun r = RunWith(c.name, c.create_ok, c.answer_width);
        EXPECT_EQ(r.code, c.code) << r.report;
        const std::string tail = WideToUtf8(c.tail);
        // Keeps the subtraction below from wrapping round: with a report shorter than the tail,
        // substr would throw instead of showing the text.
        ASSERT_GE(r.report.size(), tail.size()) << r.report;
        EXPECT_EQ(r.report.substr(r.report.size() - tail.size()), tail) << r.report;
        if (c.create_ok) {
            // rfind with position 0 can match only at the very start, so this checks the opening
            // lines. The run without an engine is left out because it never reports a successful
            // start.
            EXPECT_EQ(r.report.rfind(WideToUtf8(L"[OK] OCR 引擎初始化成功\n语种=zh-Hans-CN\n"), 0), 0u);
        }
    }
}

}  // namespace
}  // namespace lmj
