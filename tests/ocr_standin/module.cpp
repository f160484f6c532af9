// The stand-in DLL's entry points: the runtime activates a class listed for this DLL by
// calling DllGetActivationFactory with the class name.

#include "standin_classes.h"

namespace lmj {
namespace standin {

void LogLine(const std::string& utf8) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (!err || err == INVALID_HANDLE_VALUE) return;
    std::string line = utf8 + "\n";
    DWORD written = 0;
    WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace standin
}  // namespace lmj

extern "C" __declspec(dllexport) HRESULT WINAPI
    DllGetActivationFactory(HSTRING class_id, IActivationFactory** factory) {
    using namespace lmj::standin;
    if (!factory) return E_POINTER;
    *factory = nullptr;
    std::wstring name = FromHString(class_id);
    if (name == kClassOcrEngine) {
        *factory = NewOcrEngineFactory();
    } else if (name == kClassLanguage) {
        *factory = NewLanguageFactory();
    } else if (name == kClassSoftwareBitmap) {
        *factory = NewSoftwareBitmapFactory();
    } else if (name == kClassDataWriter) {
        *factory = NewDataWriterFactory();
    } else {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return S_OK;
}

// Detached recognition threads may still run: never unload.
extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() { return S_FALSE; }
