// The merchant's hands as real input. Their keys and clicks go into the desktop through
// SendInput, as a person's keyboard and mouse would: they reach whatever window has the
// keyboard focus or lies under the pointer, and they move the system's last-input time that
// other programs see. Each injected event is tagged (kMerchantInputTag in its extra
// information), so that when it arrives the simulator knows the merchant's input from the
// assistant's: the characters it types are the merchant's, and it triggers no reaction.
#include "workbench_sim/sim_app.h"

namespace lmj {
namespace sim {
namespace {

bool IsKeyMessage(UINT msg) { return msg >= WM_KEYFIRST && msg <= WM_KEYLAST; }
bool IsCharMessage(UINT msg) {
    return msg == WM_CHAR || msg == WM_DEADCHAR || msg == WM_SYSCHAR || msg == WM_SYSDEADCHAR || msg == WM_UNICHAR;
}
bool IsMouseMessage(UINT msg) {
    return (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) || (msg >= WM_NCMOUSEMOVE && msg <= WM_NCXBUTTONDBLCLK);
}

bool OwnThread(HWND hwnd) { return hwnd != nullptr && GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId(); }

INPUT KeyInput(WORD vk, bool up) {
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    if (vk == VK_DELETE) in.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
    return in;
}

INPUT MouseInput(DWORD flags, int x, int y) {
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    if (flags & MOUSEEVENTF_ABSOLUTE) {
        // Normalised 0..65535 coordinates that land exactly on the pixel.
        in.mi.dx = static_cast<LONG>((static_cast<long long>(x) * 65536 + kScreenW - 1) / kScreenW);
        in.mi.dy = static_cast<LONG>((static_cast<long long>(y) * 65536 + kScreenH - 1) / kScreenH);
    }
    return in;
}

}  // namespace

std::wstring SimApp::InputOrigin() const { return input_merchant_ ? L"merchant" : L"assistant"; }

void SimApp::OnRetrieved(const MSG& msg) {
    const uint64_t info = static_cast<uint64_t>(GetMessageExtraInfo());
    if (IsKeyMessage(msg.message) && !IsCharMessage(msg.message)) {
        last_key_merchant_ = IsMerchantInput(info);
        if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) last_key_vk_ = msg.wParam;
        input_merchant_ = last_key_merchant_;
    } else if (IsCharMessage(msg.message)) {
        // Posted by TranslateMessage, without the key's extra information: the character is
        // of whoever pressed the key before it.
        input_merchant_ = last_key_merchant_;
    } else if (IsMouseMessage(msg.message)) {
        input_merchant_ = IsMerchantInput(info);
    } else {
        input_merchant_ = false;
        return;
    }
    if (IsMerchantInput(info) && (info & kMerchantInputLast) && (info & 0x7FFF) == (input_batch_ & 0x7FFF)) {
        batch_done_ = true;
    }
}

void SimApp::PumpInputUntil(const std::function<bool()>& done, DWORD max_ms) {
    // The loop below handles input messages in the middle of another message (a command, a
    // reaction): whose input that one was must hold again afterwards.
    const bool outer_merchant = input_merchant_;
    const bool outer_key_merchant = last_key_merchant_;
    const WPARAM outer_vk = last_key_vk_;
    const ULONGLONG deadline = GetTickCount64() + max_ms;
    auto take_characters = [this] {
        MSG m;
        while (PeekMessageW(&m, nullptr, WM_CHAR, WM_DEADCHAR, PM_REMOVE) ||
               PeekMessageW(&m, nullptr, WM_SYSCHAR, WM_SYSDEADCHAR, PM_REMOVE)) {
            OnRetrieved(m);
            DispatchMessageW(&m);
        }
    };
    take_characters();
    while (!done()) {
        MSG m;
        // Input only: timers, the inbox and posted commands wait for the main loop, so that
        // nothing runs out of its order.
        if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT)) {
            OnRetrieved(m);
            TranslateMessage(&m);
            DispatchMessageW(&m);
            take_characters();
            continue;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_INPUT, MWMO_INPUTAVAILABLE);
    }
    input_merchant_ = outer_merchant;
    last_key_merchant_ = outer_key_merchant;
    last_key_vk_ = outer_vk;
}

void SimApp::Inject(std::vector<INPUT> inputs, bool to_this_thread) {
    if (inputs.empty()) return;
    input_batch_ = (input_batch_ + 1) & 0x7FFF;
    const ULONG_PTR tag = static_cast<ULONG_PTR>(kMerchantInputTag | input_batch_);
    for (INPUT& in : inputs) {
        if (in.type == INPUT_KEYBOARD) {
            in.ki.dwExtraInfo = tag;
        } else {
            in.mi.dwExtraInfo = tag;
        }
    }
    INPUT& last = inputs.back();
    (last.type == INPUT_KEYBOARD ? last.ki.dwExtraInfo : last.mi.dwExtraInfo) |= kMerchantInputLast;
    batch_done_ = false;
    const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    if (sent != inputs.size()) {
        log_->Write("merchant_input_failed", {{"events", std::to_wstring(inputs.size())},
                                              {"sent", std::to_wstring(sent)},
                                              {"error", std::to_wstring(GetLastError())}});
        return;
    }
    // Input that goes to another program's window is not this one's to wait for.
    if (to_this_thread) PumpInputUntil([this] { return batch_done_; }, 3000);
}

void SimApp::WaitHandsFree() {
    static const int kHeld[] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_CONTROL, VK_SHIFT, VK_MENU};
    PumpInputUntil(
        [] {
            if (GetCapture() != nullptr) return false;
            for (int vk : kHeld) {
                if (GetAsyncKeyState(vk) < 0) return false;
            }
            return true;
        },
        1500);
}

void SimApp::ClickAt(int x, int y) {
    WaitHandsFree();
    const bool here = OwnThread(WindowFromPoint(POINT{x, y}));
    Inject({MouseInput(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, x, y), MouseInput(MOUSEEVENTF_LEFTDOWN, 0, 0),
            MouseInput(MOUSEEVENTF_LEFTUP, 0, 0)},
           here);
}

void SimApp::ClickIntoInputBox() { ClickAt(kMerchantInputX, kMerchantInputY[merchant_clicks_++ % 2]); }

bool SimApp::KeysComeHere() const {
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    if (!GetGUIThreadInfo(0, &info)) return false;
    return OwnThread(info.hwndFocus ? info.hwndFocus : info.hwndActive);
}

void SimApp::BringKeysToInputBox() {
    WaitHandsFree();
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    if (GetGUIThreadInfo(0, &info) && info.hwndFocus == edit_) return;
    ClickIntoInputBox();
}

void SimApp::TypeCharacters(const std::wstring& text) {
    std::vector<INPUT> keys;
    for (wchar_t c : text) {
        if (c == L'\r') continue;  // "\n" alone is the line break
        for (bool up : {false, true}) {
            INPUT in = {};
            in.type = INPUT_KEYBOARD;
            in.ki.wScan = c;
            in.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
            keys.push_back(in);
        }
    }
    Inject(keys, KeysComeHere());
}

void SimApp::PressKeys(const std::vector<WORD>& chord) {
    WaitHandsFree();
    std::vector<INPUT> keys;
    for (WORD vk : chord) keys.push_back(KeyInput(vk, false));
    for (auto it = chord.rbegin(); it != chord.rend(); ++it) keys.push_back(KeyInput(*it, true));
    Inject(keys, KeysComeHere());
}

}  // namespace sim
}  // namespace lmj
