/*
 * Turns requests to show busy, a value, a failure or nothing into calls on a Button, which is the
 * shell's taskbar list on Windows and an empty object elsewhere. The requests go through the
 * private setState(), which makes the button with the current factory when there is none and
 * passes on only a changed state. A run of values therefore sets the state once and then sends
 * numbers alone.
 */
#include "taskbarprogress.h"

#include <QWidget>

#ifdef _WIN32
#include <windows.h>

#include <shobjidl.h>
#endif

namespace {

#ifdef _WIN32
// The shell's taskbar list for the window's button. Without it (no shell, or older than Windows 7)
// the progress is only not shown.
class ShellTaskbarButton : public TaskbarProgress::Button
{
public:
    explicit ShellTaskbarButton(QWidget& window) : window(reinterpret_cast<HWND>(window.window()->winId()))
    {
        void* object = nullptr;
        // COM must already be initialised on this thread. If the object cannot be had, list stays
        // null and both setters quietly do nothing.
        if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                       &object))) {
            list = static_cast<ITaskbarList3*>(object);
            // The taskbar list must be initialised before its other methods are used. After a
            // failure the reference is given back and list set to null, so that the destructor
            // does not release it twice.
            if (FAILED(list->HrInit())) {
                list->Release();
                list = nullptr;
            }
        }
    }
    ~ShellTaskbarButton() override
    {
        if (list != nullptr)
            list->Release();
    }
    ShellTaskbarButton(const ShellTaskbarButton&) = delete;
    ShellTaskbarButton& operator=(const ShellTaskbarButton&) = delete;

    void setState(TaskbarProgress::State state) override
    {
        if (list == nullptr)
            return;
        TBPFLAG flag = TBPF_NOPROGRESS;
        switch (state) {
        case TaskbarProgress::State::NoProgress:
            flag = TBPF_NOPROGRESS;
            break;
        case TaskbarProgress::State::Indeterminate:
            flag = TBPF_INDETERMINATE;
            break;
        case TaskbarProgress::State::Normal:
            flag = TBPF_NORMAL;
            break;
        case TaskbarProgress::State::Error:
            flag = TBPF_ERROR;
            break;
        }
        list->SetProgressState(window, flag);
    }
    void setValue(quint64 done, quint64 total) override
    {
        if (list != nullptr)
            list->SetProgressValue(window, done, total);
    }

private:
    const HWND window;
    ITaskbarList3* list = nullptr; // GUI thread only; COM is initialised there
};

std::unique_ptr<TaskbarProgress::Button> makeSystemButton(QWidget& window)
{
    return std::make_unique<ShellTaskbarButton>(window);
}
#else
class NoTaskbarButton : public TaskbarProgress::Button
{
public:
    void setState(TaskbarProgress::State) override {}
    void setValue(quint64, quint64) override {}
};

std::unique_ptr<TaskbarProgress::Button> makeSystemButton(QWidget&)
{
    return std::make_unique<NoTaskbarButton>();
}
#endif

// Replaced only by tests, while no object is alive, on the GUI thread.
TaskbarProgress::ButtonFactory buttonFactory = &makeSystemButton;

} // namespace

TaskbarProgress::ButtonFactory TaskbarProgress::setButtonFactory(ButtonFactory factory)
{
    const ButtonFactory previous = buttonFactory;
    buttonFactory = factory;
    return previous;
}

TaskbarProgress::TaskbarProgress(QWidget& window) : window(window) {}

TaskbarProgress::~TaskbarProgress() = default;

void TaskbarProgress::showBusy()
{
    setState(State::Indeterminate);
}

void TaskbarProgress::showValue(int done, int total)
{
    // Also keeps a zero or negative total out of qBound() and out of the unsigned conversion
    // below.
    if (total <= 0) {
        showBusy(); // the bar keeps its busy indicator when there is nothing to count
        return;
    }
    // Comes before the value because it also makes the button, which is still null if this is the
    // first request. The count is then held between 0 and total: 12 of 10 is sent as 10 of 10, and
    // -1 of 10 as 0 of 10, where an unsigned -1 would be a huge number.
    setState(State::Normal);
    button->setValue(static_cast<quint64>(qBound(0, done, total)), static_cast<quint64>(total));
}

void TaskbarProgress::showFailed()
{
    setState(State::Error);
}

void TaskbarProgress::clear()
{
    // With no button yet nothing was ever shown, so none is made just to clear it.
    if (button)
        setState(State::NoProgress);
}

void TaskbarProgress::setState(State next)
{
    if (!button)
        button = buttonFactory(window);
    // state starts as NoProgress, so the first busy, value or failure request always gets through.
    if (next == state)
        return;
    state = next;
    button->setState(next);
}
