// While vqn-update writes the device, a log-off, restart or shutdown waits, as it does for the
// updater window. A console program has no window for Windows to ask, and since it loads user32 (Qt
// does), the console's own log-off and shutdown events no longer reach it: without a window the
// session would end in the middle of the write. So the program keeps a hidden top-level window of
// its own (a message-only window gets no such broadcast) that refuses Windows' query to end the
// session while the device is written, and carries the reason Windows shows beside the program's
// name. Elsewhere there is no such query; the object then only keeps its state.
#pragma once

#include <QtGlobal>

class ConsoleShutdownBlock
{
public:
    // The hidden window's class, by which a test (or an administrator's tool) finds it.
    static const wchar_t kWindowClass[];

    // Makes the hidden window on this thread, which must run the event loop.
    ConsoleShutdownBlock();
    ~ConsoleShutdownBlock();
    ConsoleShutdownBlock(const ConsoleShutdownBlock&) = delete;
    ConsoleShutdownBlock& operator=(const ConsoleShutdownBlock&) = delete;

    void begin(); // the device is written from now on
    void end();   // and no longer
    bool isBlocking() const { return blocking; }
    // The hidden window (an HWND); 0 elsewhere than Windows, or when it could not be made.
    quintptr window() const { return hiddenWindow; }

private:
    quintptr hiddenWindow = 0;
    bool blocking = false;
};
