#pragma once
// Reference counting, QueryInterface and the IInspectable basics for the stand-in's runtime
// objects. A class lists the interfaces it implements as template arguments; QueryInterface
// answers IUnknown, IInspectable and each listed interface's id.

#include <windows.h>

#include <atomic>
#include <string>

#include "workbench/winrt_ocr_abi.h"

namespace lmj {
namespace standin {

using namespace lmj::winrt;

// Runtime error codes the mingw-w64 headers lack.
constexpr HRESULT kErrorBounds = static_cast<HRESULT>(0x8000000B);             // E_BOUNDS
constexpr HRESULT kErrorIllegalMethodCall = static_cast<HRESULT>(0x8000000E);  // E_ILLEGAL_METHOD_CALL
constexpr HRESULT kErrorIllegalDelegate = static_cast<HRESULT>(0x80000018);    // E_ILLEGAL_DELEGATE_ASSIGNMENT

// Interface id of each interface a stand-in class may list.
template <typename I>
struct Iid;
#define LMJ_STANDIN_IID(I, id)                  \
    template <>                                 \
    struct Iid<I> {                             \
        static const GUID& Get() { return id; } \
    };
LMJ_STANDIN_IID(IActivationFactory, kIidActivationFactory)
LMJ_STANDIN_IID(IOcrEngineStatics, kIidOcrEngineStatics)
LMJ_STANDIN_IID(IOcrEngine, kIidOcrEngine)
LMJ_STANDIN_IID(IOcrResult, kIidOcrResult)
LMJ_STANDIN_IID(IOcrLine, kIidOcrLine)
LMJ_STANDIN_IID(IOcrWord, kIidOcrWord)
LMJ_STANDIN_IID(ILanguageFactory, kIidLanguageFactory)
LMJ_STANDIN_IID(ILanguage, kIidLanguage)
LMJ_STANDIN_IID(ISoftwareBitmapStatics, kIidSoftwareBitmapStatics)
LMJ_STANDIN_IID(ISoftwareBitmapFactory, kIidSoftwareBitmapFactory)
LMJ_STANDIN_IID(IDataWriter, kIidDataWriter)
LMJ_STANDIN_IID(IDataWriterFactory, kIidDataWriterFactory)
LMJ_STANDIN_IID(IAsyncInfo, kIidAsyncInfo)
LMJ_STANDIN_IID(IBufferAbi, kIidBuffer)
LMJ_STANDIN_IID(IBufferByteAccess, kIidBufferByteAccess)

// Parameterised interfaces (vector views, async operations) have computed ids that nobody
// asks for here: they are reached through the pointer a method returned.
struct NoIid {};

template <typename First, typename... Rest>
class Object : public First, public Rest... {
public:
    explicit Object(const wchar_t* class_name) : class_name_(class_name) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (IsEqualGUID(iid, kIidUnknown) || IsEqualGUID(iid, kIidInspectable) || Matches<First>(iid)) {
            *out = static_cast<First*>(this);
        } else {
            *out = FindRest<Rest...>(iid);
        }
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) {
        if (!count || !iids) return E_POINTER;
        *count = 0;
        *iids = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) {
        if (!name) return E_POINTER;
        return WindowsCreateString(class_name_, static_cast<UINT32>(wcslen(class_name_)), name);
    }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) {
        if (!level) return E_POINTER;
        *level = BaseTrust;
        return S_OK;
    }

protected:
    virtual ~Object() = default;

private:
    template <typename I>
    static bool Matches(REFIID iid) {
        if constexpr (HasIid<I>(0)) {
            return IsEqualGUID(iid, Iid<I>::Get());
        } else {
            return false;
        }
    }
    template <typename I>
    static constexpr bool HasIid(...) {
        return false;
    }
    template <typename I, typename = decltype(Iid<I>::Get())>
    static constexpr bool HasIid(int) {
        return true;
    }

    template <typename... Is>
    void* FindRest(REFIID iid) {
        void* found = nullptr;
        ((found = found ? found : (Matches<Is>(iid) ? static_cast<void*>(static_cast<Is*>(this)) : nullptr)), ...);
        return found;
    }

    std::atomic<ULONG> refs_{1};
    const wchar_t* class_name_;
};

// An HSTRING copy of a wide string for an out parameter.
inline HRESULT MakeHString(const std::wstring& s, HSTRING* out) {
    if (!out) return E_POINTER;
    return WindowsCreateString(s.c_str(), static_cast<UINT32>(s.size()), out);
}

inline std::wstring FromHString(HSTRING h) {
    UINT32 len = 0;
    const wchar_t* raw = WindowsGetStringRawBuffer(h, &len);
    return raw ? std::wstring(raw, len) : std::wstring();
}

// Hands out a new reference to `p` through an out parameter.
template <typename T>
HRESULT Give(T* p, T** out) {
    if (!out) return E_POINTER;
    *out = p;
    if (p) p->AddRef();
    return S_OK;
}

// Writes a line to the test's error output (the test log), whatever the process's C runtime.
void LogLine(const std::string& utf8);

}  // namespace standin
}  // namespace lmj
