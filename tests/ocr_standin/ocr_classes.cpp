// Windows.Media.Ocr: the engine statics, the engine, its asynchronous recognition, the result
// with its lines and words, and the vector views that carry them. Recognition is done by the
// native OCR service (service_client.cpp).

#include <cstdlib>
#include <mutex>
#include <thread>

#include "service_client.h"
#include "standin_classes.h"

namespace lmj {
namespace standin {

namespace {

// Read-only list of interface pointers.
template <typename T>
class VectorView : public Object<IVectorView<T>> {
public:
    // Takes over one reference per pointer without adding its own, so callers can pass freshly
    // created objects and must not release them afterwards.
    explicit VectorView(std::vector<T*> items)
        : Object<IVectorView<T>>(L"Windows.Foundation.Collections.IVectorView`1"), items_(std::move(items)) {}
    HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, T** item) override {
        if (!item) return E_POINTER;
        // With three items, index 2 is the last accepted and 3 gives kErrorBounds.
        if (index >= items_.size()) return kErrorBounds;
        return Give(items_[index], item);
    }
    HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) override {
        if (!size) return E_POINTER;
        *size = static_cast<UINT32>(items_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IndexOf(T* value, UINT32* index, boolean* found) override {
        if (!index || !found) return E_POINTER;
        *found = false;
        *index = 0;
        // Compares pointers, not contents. A miss is still S_OK with index 0, so only found tells
        // it apart from a match at the first place.
        for (UINT32 i = 0; i < items_.size(); ++i) {
            if (items_[i] == value) {
                *found = true;
                *index = i;
                break;
            }
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMany(UINT32 start, UINT32 capacity, T** items, UINT32* actual) override {
        // A null array is accepted when capacity is 0, since nothing will be written to it.
        if (!actual || (capacity && !items)) return E_POINTER;
        *actual = 0;
        // Stops at the end of the list or of the caller's array, whichever comes first: with five
        // items, start 3 and capacity 4, items[0] and items[1] are filled and actual becomes 2. A
        // start past the end yields S_OK and 0.
        for (UINT32 i = start; i < items_.size() && *actual < capacity; ++i) Give(items_[i], &items[(*actual)++]);
        return S_OK;
    }

protected:
    ~VectorView() override {
        for (T* p : items_) p->Release();
    }

private:
    std::vector<T*> items_;  // each holds one reference
};

// Owns a copy of the service's word, so it stays valid after the service's answer is gone. The
// rectangle is passed on unscaled.
class OcrWord : public Object<IOcrWord> {
public:
    explicit OcrWord(ServiceWord word) : Object(L"Windows.Media.Ocr.OcrWord"), word_(std::move(word)) {}
    HRESULT STDMETHODCALLTYPE get_BoundingRect(Rect* value) override {
        if (!value) return E_POINTER;
        *value = Rect{word_.x, word_.y, word_.width, word_.height};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Text(HSTRING* value) override { return MakeHString(word_.text, value); }

private:
    ServiceWord word_;
};

class OcrLine : public Object<IOcrLine> {
public:
    explicit OcrLine(const ServiceLine& line) : Object(L"Windows.Media.Ocr.OcrLine"), text_(line.text) {
        std::vector<IOcrWord*> words;
        // The reference from each new goes into the vector and from there to the view, which
        // releases it.
        for (const ServiceWord& w : line.words) words.push_back(new OcrWord(w));
        words_ = new VectorView<IOcrWord>(std::move(words));
    }
    HRESULT STDMETHODCALLTYPE get_Words(IVectorView<IOcrWord>** value) override { return Give(words_, value); }
    HRESULT STDMETHODCALLTYPE get_Text(HSTRING* value) override { return MakeHString(text_, value); }

protected:
    // Drops only the line's own hold on the view; a caller that still has the view keeps it and
    // its words alive.
    ~OcrLine() override { words_->Release(); }

private:
    std::wstring text_;
    IVectorView<IOcrWord>* words_;
};

class OcrResult : public Object<IOcrResult> {
public:
    explicit OcrResult(const std::vector<ServiceLine>& lines) : Object(L"Windows.Media.Ocr.OcrResult") {
        std::vector<IOcrLine*> items;
        for (const ServiceLine& l : lines) {
            items.push_back(new OcrLine(l));
            // The separator goes in front of a line once there is text: "abc" and "def" give
            // "abc\r\ndef". An empty first line therefore adds no break, while an empty one in the
            // middle does.
            if (!text_.empty()) text_ += L"\r\n";
            text_ += l.text;
        }
        lines_ = new VectorView<IOcrLine>(std::move(items));
    }
    HRESULT STDMETHODCALLTYPE get_Lines(IVectorView<IOcrLine>** value) override { return Give(lines_, value); }
    HRESULT STDMETHODCALLTYPE get_TextAngle(IReferenceDouble** value) override {
        if (!value) return E_POINTER;
        *value = nullptr;  // no angle detected
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Text(HSTRING* value) override { return MakeHString(text_, value); }

protected:
    ~OcrResult() override { lines_->Release(); }

private:
    std::wstring text_;
    IVectorView<IOcrLine>* lines_;
};

// RecognizeAsync's operation: runs the service call on a thread of its own.
class RecognizeOperation : public Object<IAsyncOperation<IOcrResult>, IAsyncInfo> {
public:
    using Handler = IAsyncOperationCompletedHandler<IOcrResult>;

    RecognizeOperation() : Object(L"Windows.Foundation.IAsyncOperation`1<Windows.Media.Ocr.OcrResult>") {}

    // Call once per operation. The thread captures the shared picture by value, so the pixels
    // outlive the bitmap and the caller's pointer.
    void Begin(std::shared_ptr<const Picture> picture) {
        // Must happen before the thread starts: the caller may release its reference at once, and
        // the thread would then work on a destroyed object.
        AddRef();  // held by the thread until it has finished
        std::thread([this, picture] {
            std::vector<ServiceLine> lines;
            std::string why;
            HRESULT code = S_OK;
            if (RecognizeWithService(*picture, &lines, &why, &code)) {
                // The new result's reference passes to Finish, which either stores it or releases
                // it.
                Finish(Completed, S_OK, new OcrResult(lines));
            } else {
                LogLine(why);
                Finish(Error, code, nullptr);
            }
            // This may be the last reference and destroy the operation, so no member can be
            // touched after it.
            Release();
        }).detach();
    }

    // IAsyncOperation<OcrResult>
    HRESULT STDMETHODCALLTYPE put_Completed(Handler* handler) override {
        if (!handler) return E_POINTER;
        AsyncStatus status;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // handler_ is not cleared after the call, so a second handler is refused even when the
            // first has already run.
            if (handler_) return kErrorIllegalDelegate;
            handler->AddRef();
            handler_ = handler;
            status = status_;
        }
        // Covers an operation that finished before a handler was set: Finish then found nobody to
        // call. This runs after the lock is dropped because Notify takes the same non-recursive
        // mutex.
        if (status != Started) Notify();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Completed(Handler** handler) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return Give(handler_, handler);
    }
    HRESULT STDMETHODCALLTYPE GetResults(IOcrResult** results) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!results) return E_POINTER;
        // A failed operation returns the service's code. A canceled one falls through to the next
        // check and gets kErrorIllegalMethodCall, just like one still running.
        if (status_ == Error) return error_;
        if (status_ != Completed) return kErrorIllegalMethodCall;
        return Give(result_, results);
    }

    // IAsyncInfo
    HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) override {
        if (!id) return E_POINTER;
        *id = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) override {
        if (!status) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        *status = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) override {
        if (!code) return E_POINTER;
        // Reads S_OK while the operation runs and after success; otherwise it holds the code
        // stored by Finish.
        std::lock_guard<std::mutex> lock(mutex_);
        *code = error_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Cancel() override {
        // Does not interrupt the service call: the thread runs on until it returns. After
        // completion, Cancel changes nothing.
        Finish(Canceled, HRESULT_FROM_WIN32(ERROR_CANCELLED), nullptr);
        return S_OK;
    }
    // Releases nothing; result and handler stay until the destructor.
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }

protected:
    ~RecognizeOperation() override {
        // Needs no lock, because the recognition thread holds a reference until its work is over.
        if (result_) result_->Release();
        if (handler_) handler_->Release();
    }

private:
    // The first outcome wins; a late answer after Cancel is dropped.
    void Finish(AsyncStatus status, HRESULT code, IOcrResult* result) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (status_ != Started) {
                // The losing outcome still owns its result, which would leak without this release.
                if (result) result->Release();
                return;
            }
            status_ = status;
            error_ = code;
            result_ = result;
        }
        Notify();
    }

    void Notify() {
        Handler* handler = nullptr;
        AsyncStatus status;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Finish and put_Completed can both arrive here for the same completion. The flag is
            // tested and set under the lock, so one of them makes the call and the other returns.
            if (notified_ || !handler_) return;
            notified_ = true;
            handler = handler_;
            // Keeps the handler alive through Invoke even if the callback leads to the operation's
            // destruction, which releases handler_.
            handler->AddRef();
            status = status_;
        }
        // Called without the lock, since a handler will typically call GetResults, which locks
        // mutex_ itself. Its return value is ignored.
        handler->Invoke(this, status);
        handler->Release();
    }

    // Guards the fields below, which the recognition thread and callers share.
    std::mutex mutex_;
    AsyncStatus status_ = Started;
    HRESULT error_ = S_OK;
    IOcrResult* result_ = nullptr;
    Handler* handler_ = nullptr;
    bool notified_ = false;
};

class OcrEngine : public Object<IOcrEngine> {
public:
    OcrEngine() : Object(L"Windows.Media.Ocr.OcrEngine") {}
    HRESULT STDMETHODCALLTYPE RecognizeAsync(ISoftwareBitmap* bitmap, IAsyncOperation<IOcrResult>** result) override {
        if (!bitmap || !result) return E_POINTER;
        *result = nullptr;
        IStandinPixels* pixels = nullptr;
        if (FAILED(bitmap->QueryInterface(kIidStandinPixels, reinterpret_cast<void**>(&pixels)))) return E_INVALIDARG;
        std::shared_ptr<const Picture> picture = pixels->Pixels();
        pixels->Release();
        // The reference from new becomes the caller's; Begin adds a separate one for the thread.
        // Recognition may finish before the caller sets a handler, which put_Completed allows for.
        auto* op = new RecognizeOperation();
        op->Begin(std::move(picture));
        *result = op;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_RecognizerLanguage(ILanguage** value) override {
        if (!value) return E_POINTER;
        *value = NewLanguage(kStandinLanguageTag);
        return S_OK;
    }
};

bool IsSupportedTag(const std::wstring& tag) {
    // Accepts "zh", "ZH" and "zh-Hans-CN" but not "zho", whose third character is no hyphen. The
    // length tests come first so that neither index runs past the end.
    return tag.size() >= 2 && (tag[0] == L'z' || tag[0] == L'Z') && (tag[1] == L'h' || tag[1] == L'H') &&
           (tag.size() == 2 || tag[2] == L'-');
}

// LMJ_OCR_STANDIN_PROFILE=none makes the user's profile languages give no recogniser, so the
// explicit language tags are tried.
bool ProfileHasChinese() {
    char env[16] = {};
    // The call returns 0 when the variable is unset and the needed size when the buffer is too
    // small, so both bounds are checked before env is read. The match is exact: "None" has no
    // effect.
    DWORD n = GetEnvironmentVariableA("LMJ_OCR_STANDIN_PROFILE", env, sizeof(env));
    return !(n > 0 && n < sizeof(env) && std::string(env) == "none");
}

class OcrEngineFactory : public Object<IActivationFactory, IOcrEngineStatics> {
public:
    OcrEngineFactory() : Object(kClassOcrEngine) {}
    // Engines come only from the two TryCreate methods, not from plain activation.
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_MaxImageDimension(UINT32* value) override {
        if (!value) return E_POINTER;
        *value = 10000;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AvailableRecognizerLanguages(IVectorView<ILanguage>** value) override {
        // The view takes over the new language's reference, so nothing is released here.
        if (!value) return E_POINTER;
        *value = new VectorView<ILanguage>({NewLanguage(kStandinLanguageTag)});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsLanguageSupported(ILanguage* language, boolean* result) override {
        if (!language || !result) return E_POINTER;
        HSTRING tag = nullptr;
        HRESULT hr = language->get_LanguageTag(&tag);
        if (FAILED(hr)) return hr;
        *result = IsSupportedTag(FromHString(tag));
        // The getter gave this method ownership of the string, so it is freed once the tag has
        // been tested.
        WindowsDeleteString(tag);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryCreateFromLanguage(ILanguage* language, IOcrEngine** result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        boolean supported = false;
        // Also rejects a null language with E_POINTER, by which time *result is already null. An
        // unsupported tag such as "en-US" ends in S_OK with no engine.
        HRESULT hr = IsLanguageSupported(language, &supported);
        if (FAILED(hr)) return hr;
        if (supported) *result = new OcrEngine();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryCreateFromUserProfileLanguages(IOcrEngine** result) override {
        if (!result) return E_POINTER;
        *result = ProfileHasChinese() ? new OcrEngine() : nullptr;
        return S_OK;
    }
};

}  // namespace

// Creates a separate factory on each call; its reference belongs to the caller.
IActivationFactory* NewOcrEngineFactory() { return new OcrEngineFactory(); }

}  // namespace standin
}  // namespace lmj
