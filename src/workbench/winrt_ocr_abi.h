/*
 * Gives the C++ compiler the binary shape of the runtime's OCR, language, bitmap and buffer
 * objects, so code can call them through plain virtual calls. The pieces chain together: a class
 * name leads to an activation factory, its statics or factory interface yields an engine or a
 * language, and bytes put into a data writer come out as a buffer that the bitmap statics can copy
 * into a bitmap. The engine turns that bitmap into an asynchronous operation, whose result leads
 * to lines, then words, then rectangles and text. Calls go by slot position, so a moved, added or
 * dropped method makes later calls land on the wrong function without a compile error.
 */
#pragma once
// The few Windows Runtime interfaces the OCR recogniser talks to, declared by hand: the
// mingw-w64 headers have none for Windows.Media.Ocr, Windows.Globalization.Language,
// Windows.Graphics.Imaging.SoftwareBitmap or Windows.Storage.Streams.DataWriter.
// Interface ids and method order are the published ABI; every interface starts with the six
// IInspectable methods, and every method is __stdcall and returns an HRESULT.
// Interfaces whose methods we never call (ISoftwareBitmap, IBuffer, IOutputStream, ...) stay
// opaque IInspectable pointers.

#include <windows.h>
#include <activation.h>
#include <asyncinfo.h>
#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

namespace lmj {
namespace winrt {

// Ids of the interfaces and classes we reach (as constants, so nothing needs INITGUID).
constexpr GUID kIidOcrEngineStatics = {0x5bffa85a, 0x3384, 0x3540, {0x99, 0x40, 0x69, 0x91, 0x20, 0xd4, 0x28, 0xa8}};
constexpr GUID kIidOcrEngine = {0x5a14bc41, 0x5b76, 0x3140, {0xb6, 0x80, 0x88, 0x25, 0x56, 0x26, 0x83, 0xac}};
constexpr GUID kIidOcrResult = {0x9bd235b2, 0x175b, 0x3d6a, {0x92, 0xe2, 0x38, 0x8c, 0x20, 0x6e, 0x2f, 0x63}};
constexpr GUID kIidOcrLine = {0x0043a16f, 0xe31f, 0x3a24, {0x89, 0x9c, 0xd4, 0x44, 0xbd, 0x08, 0x81, 0x24}};
constexpr GUID kIidOcrWord = {0x3c2a477a, 0x5cd9, 0x3525, {0xba, 0x2a, 0x23, 0xd1, 0xe0, 0xa6, 0x8a, 0x1d}};
constexpr GUID kIidLanguageFactory = {0x9b0252ac, 0x0c27, 0x44f8, {0xb7, 0x92, 0x97, 0x93, 0xfb, 0x66, 0xc6, 0x3e}};
constexpr GUID kIidLanguage = {0xea79a752, 0xf7c2, 0x4265, {0xb1, 0xbd, 0xc4, 0xde, 0xc4, 0xe4, 0xf0, 0x80}};
constexpr GUID kIidSoftwareBitmapStatics = {
    0xdf0385db, 0x672f, 0x4a9d, {0x80, 0x6e, 0xc2, 0x44, 0x2f, 0x34, 0x3e, 0x86}};
constexpr GUID kIidSoftwareBitmapFactory = {
    0xc99feb69, 0x2d62, 0x4d47, {0xa6, 0xb3, 0x4f, 0xdb, 0x6a, 0x07, 0xfd, 0xf8}};
constexpr GUID kIidDataWriter = {0x64b89265, 0xd341, 0x4922, {0xb3, 0x8a, 0xdd, 0x4a, 0xf8, 0x80, 0x8c, 0x4e}};
constexpr GUID kIidDataWriterFactory = {0x338c67c2, 0x8b84, 0x4c2b, {0x9c, 0x50, 0x7b, 0x87, 0x67, 0x84, 0x7a, 0x1f}};
// An asynchronous operation offers its status, error code and cancellation through this separate
// interface. IAsyncOperation below does not inherit it, so a caller must ask with QueryInterface
// and release the extra pointer.
constexpr GUID kIidAsyncInfo = {0x00000036, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kIidActivationFactory = {0x00000035, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kIidInspectable = {0xaf86e2e0, 0xb12d, 0x4c6a, {0x9c, 0x5a, 0xd7, 0xaa, 0x65, 0x10, 0x1e, 0x90}};
constexpr GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Windows.Storage.Streams.IBuffer and the byte access every runtime buffer offers.
constexpr GUID kIidBuffer = {0x905a0fe0, 0xbc53, 0x11df, {0x8c, 0x49, 0x00, 0x1e, 0x4f, 0xc6, 0x86, 0xda}};
// Differs from kIidBuffer only in the last hex digit of the first field (f instead of 0). The two
// are not interchangeable: this one names an IUnknown-based interface, the other an
// IInspectable-based one, so their first own methods sit in different slots.
constexpr GUID kIidBufferByteAccess = {0x905a0fef, 0xbc53, 0x11df, {0x8c, 0x49, 0x00, 0x1e, 0x4f, 0xc6, 0x86, 0xda}};

constexpr wchar_t kClassOcrEngine[] = L"Windows.Media.Ocr.OcrEngine";
constexpr wchar_t kClassLanguage[] = L"Windows.Globalization.Language";
constexpr wchar_t kClassSoftwareBitmap[] = L"Windows.Graphics.Imaging.SoftwareBitmap";
constexpr wchar_t kClassDataWriter[] = L"Windows.Storage.Streams.DataWriter";

// Windows.Graphics.Imaging enumerations.
constexpr INT32 kBitmapPixelFormatBgra8 = 87;
// Runtime enumerations cross the ABI as 32-bit integers, which is why the alpha and format
// parameters below are INT32 and take these constants directly.
constexpr INT32 kBitmapAlphaPremultiplied = 0;
constexpr INT32 kBitmapAlphaStraight = 1;
constexpr INT32 kBitmapAlphaIgnore = 2;

// Windows.Foundation.Rect.
struct Rect {
    // Four consecutive floats, 16 bytes, filled in place by get_BoundingRect, so order and type
    // must stay. The last two are sizes, not edges: X 10 with Width 30 ends at 40.
    float X;
    float Y;
    float Width;
    float Height;
};

using ISoftwareBitmap = IInspectable;
using IBuffer = IInspectable;
using IOutputStream = IInspectable;
using IReferenceDouble = IInspectable;

// Windows.Foundation.Collections.IVectorView<T>, T an interface pointer.
template <typename T>
struct IVectorView : public IInspectable {
    // IUnknown fills slots 0 to 2 and IInspectable 3 to 5, so this is slot 6 and get_Size slot 7.
    // The returned item carries a reference that the caller must release.
    virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, T** item) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
    // The runtime's boolean is one byte wide. Passing the address of a four-byte BOOL would leave
    // three of its bytes unwritten.
    virtual HRESULT STDMETHODCALLTYPE IndexOf(T* value, UINT32* index, boolean* found) = 0;
    // The caller supplies the array and its capacity; actual tells how many entries were filled,
    // and each of those holds a reference to release.
    virtual HRESULT STDMETHODCALLTYPE GetMany(UINT32 start, UINT32 capacity, T** items, UINT32* actual) = 0;
};

// Handler and operation name each other in their signatures, so one has to be declared before it
// is defined.
template <typename T>
struct IAsyncOperation;

// Windows.Foundation.AsyncOperationCompletedHandler<T>: a delegate, so IUnknown-based.
template <typename T>
struct IAsyncOperationCompletedHandler : public IUnknown {
    // Sits in slot 3, directly after the IUnknown methods; basing the delegate on IInspectable
    // would move it to slot 6. The call can arrive on a thread other than the one that set the
    // handler.
    virtual HRESULT STDMETHODCALLTYPE Invoke(IAsyncOperation<T>* operation, AsyncStatus status) = 0;
};

// Windows.Foundation.IAsyncOperation<T>, T an interface pointer.
template <typename T>
struct IAsyncOperation : public IInspectable {
    // Takes one handler per operation. If the operation has already finished, the handler is still
    // called, possibly before put_Completed returns, so whatever it uses must be ready beforehand.
    virtual HRESULT STDMETHODCALLTYPE put_Completed(IAsyncOperationCompletedHandler<T>* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Completed(IAsyncOperationCompletedHandler<T>** handler) = 0;
    // Valid once the operation has completed; a call made too early returns a failure code instead
    // of waiting.
    virtual HRESULT STDMETHODCALLTYPE GetResults(T** results) = 0;
};

struct ILanguage : public IInspectable {
    // String getters hand over an HSTRING that the caller frees with WindowsDeleteString.
    virtual HRESULT STDMETHODCALLTYPE get_LanguageTag(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NativeName(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Script(HSTRING* value) = 0;
};

struct ILanguageFactory : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateLanguage(HSTRING tag, ILanguage** result) = 0;
};

struct IOcrWord : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_BoundingRect(Rect* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Text(HSTRING* value) = 0;
};

// A line has no rectangle of its own, so its box must be formed from its words: words spanning x
// 10 to 40 and 45 to 70 give a line from 10 to 70.
struct IOcrLine : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Words(IVectorView<IOcrWord>** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Text(HSTRING* value) = 0;
};

struct IOcrResult : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Lines(IVectorView<IOcrLine>** value) = 0;
    // Optional value: success with a null pointer means that no angle was detected, so test the
    // pointer before using it.
    virtual HRESULT STDMETHODCALLTYPE get_TextAngle(IReferenceDouble** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Text(HSTRING* value) = 0;
};

struct IOcrEngine : public IInspectable {
    // Returns as soon as the operation exists. Success here says only that recognition was
    // started; its outcome comes from the operation.
    virtual HRESULT STDMETHODCALLTYPE RecognizeAsync(ISoftwareBitmap* bitmap, IAsyncOperation<IOcrResult>** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RecognizerLanguage(ILanguage** value) = 0;
};

struct IOcrEngineStatics : public IInspectable {
    // Upper limit for both width and height; a larger image has to be scaled down or split before
    // recognition.
    virtual HRESULT STDMETHODCALLTYPE get_MaxImageDimension(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AvailableRecognizerLanguages(IVectorView<ILanguage>** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsLanguageSupported(ILanguage* language, boolean* result) = 0;
    // An unsupported language is reported as success with a null engine, so callers must check the
    // HRESULT and the pointer. The user-profile variant below follows the same convention.
    virtual HRESULT STDMETHODCALLTYPE TryCreateFromLanguage(ILanguage* language, IOcrEngine** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryCreateFromUserProfileLanguages(IOcrEngine** result) = 0;
};

struct ISoftwareBitmapStatics : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Copy(ISoftwareBitmap* source, ISoftwareBitmap** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Convert(ISoftwareBitmap* source, INT32 format, ISoftwareBitmap** value) = 0;
    // Overloads of one runtime method have distinct names and slots here, so the variant with
    // alpha is a separate entry and not a default argument.
    virtual HRESULT STDMETHODCALLTYPE ConvertWithAlpha(ISoftwareBitmap* source, INT32 format, INT32 alpha,
                                                       ISoftwareBitmap** value) = 0;
    // The source must hold the whole image: at four bytes per BGRA8 pixel, 100 by 50 needs 20000
    // bytes. The pixels are copied, so the buffer can be released afterwards.
    virtual HRESULT STDMETHODCALLTYPE CreateCopyFromBuffer(IBuffer* source, INT32 format, INT32 width, INT32 height,
                                                           ISoftwareBitmap** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCopyWithAlphaFromBuffer(IBuffer* source, INT32 format, INT32 width,
                                                                    INT32 height, INT32 alpha,
                                                                    ISoftwareBitmap** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCopyFromSurfaceAsync(IInspectable* surface, IInspectable** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCopyWithAlphaFromSurfaceAsync(IInspectable* surface, INT32 alpha,
                                                                          IInspectable** value) = 0;
};

struct ISoftwareBitmapFactory : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Create(INT32 format, INT32 width, INT32 height, ISoftwareBitmap** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateWithAlpha(INT32 format, INT32 width, INT32 height, INT32 alpha,
                                                      ISoftwareBitmap** value) = 0;
};

// Windows.Storage.Streams.IDataWriter. Only WriteBytes and DetachBuffer are called; the other
// slots are declared with plain argument shapes so the table lines up.
struct IDataWriter : public IInspectable {
    // Slot 6 of the table. Counting on from here puts WriteBytes at 12 and DetachBuffer at 31, so
    // even the uncalled declarations between them must stay.
    virtual HRESULT STDMETHODCALLTYPE get_UnstoredBufferLength(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_UnicodeEncoding(INT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_UnicodeEncoding(INT32 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ByteOrder(INT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ByteOrder(INT32 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteByte(BYTE value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteBytes(UINT32 count, BYTE* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteBuffer(IBuffer* buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteBufferRange(IBuffer* buffer, UINT32 start, UINT32 count) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteBoolean(boolean value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteGuid(GUID value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteInt16(INT16 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteInt32(INT32 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteInt64(INT64 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteUInt16(UINT16 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteUInt32(UINT32 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteUInt64(UINT64 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteSingle(FLOAT value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteDouble(DOUBLE value) = 0;
    // The runtime's date and time-span types each wrap a single 64-bit integer, hence the INT64 in
    // these two slots.
    virtual HRESULT STDMETHODCALLTYPE WriteDateTime(INT64 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteTimeSpan(INT64 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteString(HSTRING value, UINT32* code_units) = 0;
    virtual HRESULT STDMETHODCALLTYPE MeasureString(HSTRING value, UINT32* code_units) = 0;
    virtual HRESULT STDMETHODCALLTYPE StoreAsync(IInspectable** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE FlushAsync(IInspectable** operation) = 0;
    // Passes the written bytes to the caller as a buffer, which the caller must release.
    virtual HRESULT STDMETHODCALLTYPE DetachBuffer(IBuffer** buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE DetachStream(IOutputStream** stream) = 0;
};

struct IDataWriterFactory : public IInspectable {
    // Makes a writer on top of a stream. A writer that only collects bytes in memory comes from
    // plain activation of the class instead.
    virtual HRESULT STDMETHODCALLTYPE CreateDataWriter(IOutputStream* stream, IDataWriter** value) = 0;
};

// Windows.Storage.Streams.IBuffer (for implementers; callers pass it on opaquely).
struct IBufferAbi : public IInspectable {
    // Capacity is the room allocated and Length the part in use; put_Length must not exceed the
    // capacity.
    virtual HRESULT STDMETHODCALLTYPE get_Capacity(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Length(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Length(UINT32 value) = 0;
};

// The raw bytes behind a runtime buffer.
struct IBufferByteAccess : public IUnknown {
    // The pointer is borrowed from the buffer object: do not free it, and keep a reference to the
    // buffer for as long as the bytes are used.
    virtual HRESULT STDMETHODCALLTYPE Buffer(BYTE** value) = 0;
};

}  // namespace winrt
}  // namespace lmj
