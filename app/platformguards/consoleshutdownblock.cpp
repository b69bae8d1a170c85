/*
 * Answers Windows' end-of-session query from a hidden window, refusing it while the blocking flag
 * is set. begin() and end() flip that flag and create or destroy the shutdown reason on the same
 * window handle. The window procedure reads the flag through the object pointer kept in the
 * window's user data.
 */
#include "consoleshutdownblock.h"

#include "shutdownreason.h"

#ifdef _WIN32
#include <windows.h>
#endif

const wchar_t ConsoleShutdownBlock::kWindowClass[] = L"VQN-Firmware-Updater-Console";

#ifdef _WIN32

namespace {

LRESULT CALLBACK hiddenWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_QUERYENDSESSION) {
        // Null until the constructor has stored the pointer, as messages already arrive during
        // CreateWindowExW; a query is then allowed.
        const auto* block =
            reinterpret_cast<const ConsoleShutdownBlock*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        return block != nullptr && block->isBlocking() ? FALSE : TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

ConsoleShutdownBlock::ConsoleShutdownBlock()
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = &hiddenWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    RegisterClassW(&windowClass); // fails harmlessly when a second object registers it again
    // Top-level and never shown: Windows sends the query to every top-level window.
    const HWND made = CreateWindowExW(0, kWindowClass, L"vqn-update", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                      nullptr, windowClass.hInstance, nullptr);
    if (made == nullptr)
        return; // the write goes on; only the session's end is not held off
    SetWindowLongPtrW(made, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    hiddenWindow = reinterpret_cast<quintptr>(made);
}

ConsoleShutdownBlock::~ConsoleShutdownBlock()
{
    // The reason is given back while the window it was created for still exists.
    end();
    if (hiddenWindow != 0)
        DestroyWindow(reinterpret_cast<HWND>(hiddenWindow));
}

#else

ConsoleShutdownBlock::ConsoleShutdownBlock() = default;

ConsoleShutdownBlock::~ConsoleShutdownBlock()
{
    end();
}

#endif

void ConsoleShutdownBlock::begin()
{
    // Calls do not nest: after begin, begin, end the flag is false and the reason was created and
    // destroyed once.
    if (blocking)
        return;
    blocking = true;
    ShutdownReason::create(hiddenWindow);
}

void ConsoleShutdownBlock::end()
{
    if (!blocking)
        return;
    blocking = false;
    ShutdownReason::destroy(hiddenWindow);
}
