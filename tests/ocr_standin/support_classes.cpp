// Windows.Globalization.Language, Windows.Graphics.Imaging.SoftwareBitmap and
// Windows.Storage.Streams.DataWriter with the buffer it detaches: as much of each as the
// recogniser uses.

#include <cstring>

#include "standin_classes.h"

namespace lmj {
namespace standin {

namespace {

// Holds nothing but its tag, which also serves as display name and native name.
class Language : public Object<ILanguage> {
public:
    explicit Language(std::wstring tag) : Object(kClassLanguage), tag_(std::move(tag)) {}
    HRESULT STDMETHODCALLTYPE get_LanguageTag(HSTRING* value) override { return MakeHString(tag_, value); }
    HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* value) override { return MakeHString(tag_, value); }
    HRESULT STDMETHODCALLTYPE get_NativeName(HSTRING* value) override { return MakeHString(tag_, value); }
    HRESULT STDMETHODCALLTYPE get_Script(HSTRING* value) override {
        // A plain substring test: "zh-Hans-CN-x-tesseract" gives "Hans", while "en-US" gives an
        // empty script.
        return MakeHString(tag_.find(L"Hans") != std::wstring::npos ? L"Hans" : L"", value);
    }

private:
    std::wstring tag_;
};

// Languages come only from CreateLanguage, since there is no default tag for ActivateInstance to
// use.
class LanguageFactory : public Object<IActivationFactory, ILanguageFactory> {
public:
    LanguageFactory() : Object(kClassLanguage) {}
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateLanguage(HSTRING tag, ILanguage** result) override {
        if (!result) return E_POINTER;
        std::wstring text = FromHString(tag);
        // A null HSTRING is the empty string in the Windows Runtime, so it is refused here as
        // well.
        if (text.empty()) return E_INVALIDARG;
        *result = NewLanguage(text);
        return S_OK;
    }
};

// Shows one byte vector through two interfaces: IBufferAbi gives the length and IBufferByteAccess
// the address. A reader needs both, as CreateCopyWithAlphaFromBuffer shows.
class ByteBuffer : public Object<IBufferAbi, IBufferByteAccess> {
public:
    explicit ByteBuffer(std::vector<BYTE> bytes)
        : Object(L"Windows.Storage.Streams.Buffer"), bytes_(std::move(bytes)) {}
    HRESULT STDMETHODCALLTYPE get_Capacity(UINT32* value) override { return Size(value); }
    HRESULT STDMETHODCALLTYPE get_Length(UINT32* value) override { return Size(value); }
    HRESULT STDMETHODCALLTYPE put_Length(UINT32 value) override {
        // The length can only stay or shrink, so the vector is never reallocated and an address
        // from Buffer() keeps pointing at the same storage. Capacity follows the length: after
        // shrinking 100 bytes to 60, a request for 80 is refused.
        if (value > bytes_.size()) return E_INVALIDARG;
        bytes_.resize(value);
        return S_OK;
    }
    // Lends the address without copying. It is valid only while the caller holds a reference to
    // this object, and it may be null when there are no bytes.
    HRESULT STDMETHODCALLTYPE Buffer(BYTE** value) override {
        if (!value) return E_POINTER;
        *value = bytes_.data();
        return S_OK;
    }

private:
    HRESULT Size(UINT32* value) {
        if (!value) return E_POINTER;
        *value = static_cast<UINT32>(bytes_.size());
        return S_OK;
    }
    std::vector<BYTE> bytes_;
};

// Collects bytes in memory until DetachBuffer hands them over. Only the byte writes, the length
// query and DetachBuffer work; the other IDataWriter methods answer E_NOTIMPL, so a caller that
// starts using one gets an error code.
class DataWriter : public Object<IDataWriter> {
public:
    DataWriter() : Object(kClassDataWriter) {}
    HRESULT STDMETHODCALLTYPE get_UnstoredBufferLength(UINT32* value) override {
        if (!value) return E_POINTER;
        *value = static_cast<UINT32>(bytes_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_UnicodeEncoding(INT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_UnicodeEncoding(INT32) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ByteOrder(INT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ByteOrder(INT32) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE WriteByte(BYTE value) override {
        bytes_.push_back(value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE WriteBytes(UINT32 count, BYTE* value) override {
        // A null pointer is accepted with a count of 0, which appends nothing.
        if (count && !value) return E_POINTER;
        bytes_.insert(bytes_.end(), value, value + count);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE WriteBuffer(IBuffer*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE WriteBufferRange(IBuffer*, UINT32, UINT32) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE WriteBoolean(boolean) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE WriteGuid(GUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE WriteInt16(INT16) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE WriteInt32(INT32) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE WriteInt64(INT64) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE WriteUInt16(UINT16) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE WriteUInt32(UINT32) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE WriteUInt64(UINT64) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE WriteSingle(FLOAT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE WriteDouble(DOUBLE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE WriteDateTime(INT64) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE WriteTimeSpan(INT64) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE WriteString(HSTRING, UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MeasureString(HSTRING, UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE StoreAsync(IInspectable**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FlushAsync(IInspectable**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DetachBuffer(IBuffer** buffer) override {
        if (!buffer) return E_POINTER;
        *buffer = static_cast<IBufferAbi*>(new ByteBuffer(std::move(bytes_)));
        // Leaves the writer empty and usable: get_UnstoredBufferLength now reports 0, and later
        // writes go into a fresh vector without touching the detached buffer.
        bytes_.clear();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DetachStream(IOutputStream**) override { return E_NOTIMPL; }

private:
    std::vector<BYTE> bytes_;
};

// Writers are made through ActivateInstance only; creating one over an output stream is not
// implemented. The caller receives an IInspectable pointer and can ask it for IDataWriter through
// QueryInterface.
class DataWriterFactory : public Object<IActivationFactory, IDataWriterFactory> {
public:
    DataWriterFactory() : Object(kClassDataWriter) {}
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override {
        if (!instance) return E_POINTER;
        *instance = new DataWriter();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateDataWriter(IOutputStream*, IDataWriter**) override { return E_NOTIMPL; }
};

// Wraps an immutable picture. Its one listed interface is IStandinPixels, so the pixels are
// reached by asking for kIidStandinPixels.
class SoftwareBitmap : public Object<IStandinPixels> {
public:
    explicit SoftwareBitmap(std::shared_ptr<const Picture> picture)
        : Object(kClassSoftwareBitmap), picture_(std::move(picture)) {}
    // Returns shared ownership, so the picture stays alive for a reader even after the bitmap is
    // released.
    std::shared_ptr<const Picture> STDMETHODCALLTYPE Pixels() override { return picture_; }

private:
    std::shared_ptr<const Picture> picture_;
};

// Builds bitmaps from a buffer only. Both working methods end in CreateCopyWithAlphaFromBuffer;
// copying, converting, surfaces and blank bitmaps answer E_NOTIMPL.
class SoftwareBitmapFactory : public Object<IActivationFactory, ISoftwareBitmapStatics, ISoftwareBitmapFactory> {
public:
    SoftwareBitmapFactory() : Object(kClassSoftwareBitmap) {}
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Copy(ISoftwareBitmap*, ISoftwareBitmap**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Convert(ISoftwareBitmap*, INT32, ISoftwareBitmap**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ConvertWithAlpha(ISoftwareBitmap*, INT32, INT32, ISoftwareBitmap**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateCopyFromBuffer(IBuffer* source, INT32 format, INT32 width, INT32 height,
                                                   ISoftwareBitmap** value) override {
        return CreateCopyWithAlphaFromBuffer(source, format, width, height, kBitmapAlphaPremultiplied, value);
    }
    HRESULT STDMETHODCALLTYPE CreateCopyWithAlphaFromBuffer(IBuffer* source, INT32 format, INT32 width, INT32 height,
                                                            INT32 alpha, ISoftwareBitmap** value) override {
        if (!source || !value) return E_POINTER;
        *value = nullptr;
        // BGRA8 is the only format taken, so the size calculation below can count on 4 bytes per
        // pixel. The alpha mode must lie in the known range, but it is not stored in the Picture.
        // Rejecting sizes of 0 or less also keeps the unsigned casts below exact.
        if (format != kBitmapPixelFormatBgra8 || width <= 0 || height <= 0 || alpha < kBitmapAlphaPremultiplied ||
            alpha > kBitmapAlphaIgnore) {
            return E_INVALIDARG;
        }
        IBufferAbi* buffer = nullptr;
        IBufferByteAccess* access = nullptr;
        UINT32 length = 0;
        BYTE* bytes = nullptr;
        // Each step runs only if the ones before it succeeded, so the first error is the one
        // returned. Both interface pointers start as null, which lets the cleanup release just
        // those that were obtained.
        HRESULT hr = source->QueryInterface(kIidBuffer, reinterpret_cast<void**>(&buffer));
        if (SUCCEEDED(hr)) hr = buffer->get_Length(&length);
        if (SUCCEEDED(hr)) hr = source->QueryInterface(kIidBufferByteAccess, reinterpret_cast<void**>(&access));
        if (SUCCEEDED(hr)) hr = access->Buffer(&bytes);
        // Rows are taken as tightly packed: 1920 x 1080 needs 8,294,400 bytes. The 64-bit
        // arithmetic matters, because a product of two large INT32 sizes would wrap in 32 bits and
        // let a short buffer pass the check.
        unsigned long long need = 4ull * static_cast<unsigned>(width) * static_cast<unsigned>(height);
        // A longer buffer is accepted and the bytes after the needed ones are ignored.
        if (SUCCEEDED(hr) && (length < need || !bytes)) hr = E_INVALIDARG;  // the buffer is too small
        if (SUCCEEDED(hr)) {
            auto picture = std::make_shared<Picture>();
            picture->width = width;
            picture->height = height;
            // Copies the pixels, so the caller may change or release its buffer once this returns.
            picture->bgra.assign(bytes, bytes + need);
            *value = new SoftwareBitmap(std::move(picture));
        }
        // Released only after the copy, since the byte address belongs to the buffer. On failure
        // the output stays null, as set at the top.
        if (access) access->Release();
        if (buffer) buffer->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE CreateCopyFromSurfaceAsync(IInspectable*, IInspectable**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateCopyWithAlphaFromSurfaceAsync(IInspectable*, INT32, IInspectable**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Create(INT32, INT32, INT32, ISoftwareBitmap**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateWithAlpha(INT32, INT32, INT32, INT32, ISoftwareBitmap**) override {
        return E_NOTIMPL;
    }
};

}  // namespace

// Here and in the factories below, a new object starts with a count of one. That reference belongs
// to the caller, who must release it; no further AddRef is needed.
ILanguage* NewLanguage(const std::wstring& tag) { return new Language(tag); }
IActivationFactory* NewLanguageFactory() { return new LanguageFactory(); }
IActivationFactory* NewSoftwareBitmapFactory() { return new SoftwareBitmapFactory(); }
IActivationFactory* NewDataWriterFactory() { return new DataWriterFactory(); }

}  // namespace standin
}  // namespace lmj
