// Program entry of the assistant. For now it prepares the log folder and writes the start
// banner; the command-line dispatch, the engine and the main window come in later.
#include <windows.h>

#include "core/log.h"
#include "shell/version.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    lmj::EnsureLogDir();
    lmj::LogInfo(L"===== 鹿鸣集客服助手（Vetra 原生版）" + lmj::VersionLabel() + L" 启动 =====");
    lmj::LogInfo(L"程序正常退出");
    return 0;
}
