// The window's progress on its taskbar button (Windows 7 and later): busy, the blocks written, a
// failure in red, nothing once the update is over. Elsewhere the button does nothing.
#pragma once

#include <QtGlobal>

#include <memory>

class QWidget;

class TaskbarProgress
{
public:
    enum class State
    {
        NoProgress,    // TBPF_NOPROGRESS
        Indeterminate, // TBPF_INDETERMINATE: the bar's busy indicator
        Normal,        // TBPF_NORMAL, with a value
        Error,         // TBPF_ERROR
    };

    // What reaches the taskbar; tests put a recorder in its place.
    class Button
    {
    public:
        virtual ~Button() = default;
        virtual void setState(State state) = 0;
        virtual void setValue(quint64 done, quint64 total) = 0;
    };
    using ButtonFactory = std::unique_ptr<Button> (*)(QWidget& window);
    static ButtonFactory setButtonFactory(ButtonFactory factory); // returns the one it replaces

    // The window must outlive the object.
    explicit TaskbarProgress(QWidget& window);
    ~TaskbarProgress();
    TaskbarProgress(const TaskbarProgress&) = delete;
    TaskbarProgress& operator=(const TaskbarProgress&) = delete;

    void showBusy();
    void showValue(int done, int total);
    void showFailed();
    void clear();

private:
    void setState(State state);

    QWidget& window;
    std::unique_ptr<Button> button; // made at the first change, once the window has its taskbar button
    State state = State::NoProgress;
};
