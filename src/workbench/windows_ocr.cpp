// The system's recogniser: Windows.Media.Ocr through the Windows Runtime, called only on the
// OCR engine's worker thread. Thin glue: pixels in, the service's lines and word boxes out.

#include <windows.h>

#include <string>

#include "workbench/ocr_engine.h"
#include "workbench/winrt_ocr_abi.h"

namespace lmj {

namespace {

using namespace winrt;

// Owning reference to a runtime object.
template <typename T>
class Ref {
public:
    Ref() = default;
    ~Ref() { Reset(); }
    // A copy would hold the same pointer without a reference of its own, and the two destructors
    // would release it twice.
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Gives up the held object before handing out the slot, so a reused Ref leaks nothing. The
    // call that fills the slot passes in a reference, which the destructor later releases. Taking
    // the address therefore empties the Ref even if that call then fails.
    T** put() {
        Reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    void Reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

// Owning HSTRING.
class HString {
public:
    HString() = default;
    // The text must not be null, as wcslen reads it. If the creation fails, h_ stays null, which
    // the runtime treats as an empty string.
    explicit HString(const wchar_t* text) { WindowsCreateString(text, static_cast<UINT32>(wcslen(text)), &h_); }
    ~HString() {
        if (h_) WindowsDeleteString(h_);
    }
    HString(const HString&) = delete;
    HString& operator=(const HString&) = delete;
    HSTRING get() const { return h_; }
    HSTRING* put() {
        if (h_) WindowsDeleteString(h_);
        h_ = nullptr;
        return &h_;
    }
    std::wstring str() const {
        UINT32 len = 0;
        // The length comes from the runtime, so a null character inside the string does not cut it
        // short.
        const wchar_t* raw = WindowsGetStringRawBuffer(h_, &len);
        return raw ? std::wstring(raw, len) : std::wstring();
    }

private:
    HSTRING h_ = nullptr;
};

template <typename T>
HRESULT GetFactory(const wchar_t* class_name, const GUID& iid, Ref<T>* out) {
    HString name(class_name);
    return RoGetActivationFactory(name.get(), iid, out->put_void());
}

// Create has to succeed before Recognize can return lines: it fills engine_, and without that
// Recognize answers with an empty list.
class WindowsOcrRecognizer : public OcrRecognizer {
public:
    bool Create(std::wstring* language, std::wstring* error) override {
        HRESULT hr = GetFactory(kClassOcrEngine, kIidOcrEngineStatics, &statics_);
        // A failure here does not end the method: both attempts below then answer false, and
        // ChooseOcrRecognizer still runs and decides what is returned.
        if (FAILED(hr)) statics_.Reset();
        auto from_profile = [this](bool* tag_read, std::wstring* tag) {
            if (!statics_) return false;
            // The call can succeed and still give no engine when no profile language is supported,
            // so the pointer is tested besides the result code.
            if (FAILED(statics_->TryCreateFromUserProfileLanguages(engine_.put())) || !engine_) return false;
            Ref<ILanguage> lang;
            HString value;
            *tag_read = SUCCEEDED(engine_->get_RecognizerLanguage(lang.put())) && lang &&
                        SUCCEEDED(lang->get_LanguageTag(value.put()));
            // An unreadable tag does not spoil the attempt: the engine exists, so the answer is
            // true and tag_read tells that tag was left alone.
            if (*tag_read) *tag = value.str();
            return true;
        };
        auto from_tag = [this](const std::wstring& tag) {
            if (!statics_) return false;
            Ref<ILanguageFactory> factory;
            if (FAILED(GetFactory(kClassLanguage, kIidLanguageFactory, &factory))) return false;
            HString text(tag.c_str());
            Ref<ILanguage> lang;
            if (FAILED(factory->CreateLanguage(text.get(), lang.put())) || !lang) return false;
            // engine_.put() drops the engine of an earlier attempt, so the last attempt to get
            // this far decides what engine_ holds. One that fails before this line leaves engine_
            // as it was.
            return SUCCEEDED(statics_->TryCreateFromLanguage(lang.get(), engine_.put())) && engine_;
        };
        return ChooseOcrRecognizer(from_profile, from_tag, language, error);
    }

    // Every failure gives a list without an error, so the caller cannot tell a failed or abandoned
    // run from a picture without text.
    std::vector<OcrRawLine> Recognize(Bitmap picture, const std::function<bool()>& abandoned) override {
        std::vector<OcrRawLine> lines;
        Ref<ISoftwareBitmap> bitmap;
        if (!engine_ || !ToSoftwareBitmap(std::move(picture), &bitmap)) return lines;
        Ref<IAsyncOperation<IOcrResult>> op;
        if (FAILED(engine_->RecognizeAsync(bitmap.get(), op.put())) || !op) return lines;
        Ref<IOcrResult> result;
        if (!Await(op.get(), abandoned, &result)) return lines;
        Ref<IVectorView<IOcrLine>> view;
        UINT32 count = 0;
        if (FAILED(result->get_Lines(view.put())) || !view || FAILED(view->get_Size(&count))) return lines;
        for (UINT32 i = 0; i < count; ++i) {
            OcrRawLine raw;
            if (!ReadLine(view.get(), i, &raw)) break;  // a service error ends the answer here
            lines.push_back(std::move(raw));
        }
        return lines;
    }

private:
    // Pixels -> DataWriter -> IBuffer -> SoftwareBitmap (Bgra8, premultiplied). The picture
    // is freed once the writer holds its copy, so that at most two copies are alive at once.
    bool ToSoftwareBitmap(Bitmap picture, Ref<ISoftwareBitmap>* out) {
        // The factories are asked for once: asking for a class again (RoActivateInstance does
        // on every call) may leave something behind each time, a registry key handle under Wine.
        if (!bitmap_statics_ && FAILED(GetFactory(kClassSoftwareBitmap, kIidSoftwareBitmapStatics, &bitmap_statics_))) {
            bitmap_statics_.Reset();
            return false;
        }
        // The factory is kept, but each picture gets a fresh writer from it. A failed request
        // leaves the member empty, so the next picture asks again.
        if (!writer_factory_ && FAILED(GetFactory(kClassDataWriter, kIidActivationFactory, &writer_factory_))) {
            writer_factory_.Reset();
            return false;
        }
        Ref<IInspectable> instance;
        Ref<IDataWriter> writer;
        if (FAILED(writer_factory_->ActivateInstance(instance.put())) || !instance ||
            FAILED(instance->QueryInterface(kIidDataWriter, writer.put_void())) || !writer) {
            return false;
        }
        const int width = picture.width, height = picture.height;
        // The 4ull makes the product 64 bits wide before it is compared: 1920 x 1080 gives
        // 8,294,400 bytes, while 40,000 x 40,000 gives 6,400,000,000 and is refused instead of
        // wrapping in the cast below. The picture's pixels must hold at least this many bytes.
        unsigned long long bytes = 4ull * static_cast<unsigned>(width) * static_cast<unsigned>(height);
        if (bytes > 0xFFFFFFFFull) return false;  // larger than one runtime buffer can hold
        if (FAILED(writer->WriteBytes(static_cast<UINT32>(bytes), picture.pixels.data()))) return false;
        picture = Bitmap();
        Ref<IBuffer> buffer;
        if (FAILED(writer->DetachBuffer(buffer.put())) || !buffer) return false;
        // writer and instance are two references to one object, so both have to go before it can
        // be freed.
        writer.Reset();
        instance.Reset();
        // The bitmap gets its own copy of the pixels, so the buffer may be released when this
        // method returns.
        return SUCCEEDED(bitmap_statics_->CreateCopyWithAlphaFromBuffer(
                   buffer.get(), kBitmapPixelFormatBgra8, width, height, kBitmapAlphaPremultiplied, out->put())) &&
               *out;
    }

    // Waits on this thread for the operation; false when it failed, was cancelled or abandoned.
    static bool Await(IAsyncOperation<IOcrResult>* op, const std::function<bool()>& abandoned,
                      Ref<IOcrResult>* result) {
        Ref<IAsyncInfo> info;
        if (FAILED(op->QueryInterface(kIidAsyncInfo, info.put_void())) || !info) return false;
        AsyncStatus status = Started;
        for (;;) {
            if (FAILED(info->get_Status(&status))) {
                // Overwrites whatever the failed call left in status, so that the test after the
                // loop cannot take it for Completed.
                status = Error;
                break;
            }
            if (status != Started) break;
            // Asked only while the operation is still running, about every 2 ms, so a result that
            // is already complete is used even if the caller has given up. After Cancel the loop
            // ends at once with status still Started, which makes the answer false without waiting
            // for the cancellation to finish.
            if (abandoned && abandoned()) {
                info->Cancel();
                break;
            }
            Sleep(2);
        }
        // The result must be fetched before Close, which lets the operation free what it holds.
        bool ok = status == Completed && SUCCEEDED(op->GetResults(result->put())) && *result;
        info->Close();
        return ok;
    }

    static bool ReadLine(IVectorView<IOcrLine>* view, UINT32 index, OcrRawLine* out) {
        Ref<IOcrLine> line;
        HString text;
        Ref<IVectorView<IOcrWord>> words;
        UINT32 count = 0;
        if (FAILED(view->GetAt(index, line.put())) || !line || FAILED(line->get_Text(text.put())) ||
            FAILED(line->get_Words(words.put())) || !words || FAILED(words->get_Size(&count))) {
            return false;
        }
        out->text = text.str();
        for (UINT32 i = 0; i < count; ++i) {
            Ref<IOcrWord> word;
            Rect r{};
            // A failure here can leave out with its text and only some of its words; Recognize
            // drops such a line whole.
            if (FAILED(words->GetAt(i, word.put())) || !word || FAILED(word->get_BoundingRect(&r))) return false;
            out->words.push_back(OcrWordBox{r.X, r.Y, r.Width, r.Height});
        }
        return true;
    }

    Ref<IOcrEngineStatics> statics_;
    Ref<IOcrEngine> engine_;
    // Both are filled by the first picture that needs them and stay for the life of the
    // recogniser.
    Ref<ISoftwareBitmapStatics> bitmap_statics_;
    Ref<IActivationFactory> writer_factory_;
};

}  // namespace

// The object comes back without an engine; the caller still has to run Create.
std::unique_ptr<OcrRecognizer> MakeWindowsOcrRecognizer() { return std::make_unique<WindowsOcrRecognizer>(); }

}  // namespace lmj
