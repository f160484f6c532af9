#pragma once
// The runtime classes the stand-in serves, and what they share.

#include <memory>
#include <vector>

#include "standin_object.h"

namespace lmj {
namespace standin {

// The tag our recogniser reports: Simplified Chinese, served by Tesseract.
constexpr wchar_t kStandinLanguageTag[] = L"zh-Hans-CN-x-tesseract";

// A picture held by one of our SoftwareBitmaps.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<BYTE> bgra;
};

// Our SoftwareBitmap's way to hand its pixels to our OcrEngine (not a system interface).
constexpr GUID kIidStandinPixels = {0x6c1d9b57, 0x2f0e, 0x4c4b, {0x9a, 0x61, 0x3e, 0x52, 0x7d, 0x10, 0xa4, 0x8e}};
struct IStandinPixels : public IInspectable {
    virtual std::shared_ptr<const Picture> STDMETHODCALLTYPE Pixels() = 0;
};
LMJ_STANDIN_IID(IStandinPixels, kIidStandinPixels)

// A new Language object for a tag.
ILanguage* NewLanguage(const std::wstring& tag);

// Activation factories, one per runtime class (a new reference each).
IActivationFactory* NewOcrEngineFactory();
IActivationFactory* NewLanguageFactory();
IActivationFactory* NewSoftwareBitmapFactory();
IActivationFactory* NewDataWriterFactory();

}  // namespace standin
}  // namespace lmj
