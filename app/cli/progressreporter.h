// Progress over all blocks of the update on standard error: a bar redrawn in place on a terminal,
// otherwise a plain line per whole percent, so that logs stay short and readable.
#pragma once

#include <QByteArray>
#include <QIODevice>

class ProgressReporter
{
public:
    static constexpr int kBarWidthChars = 40;
    // The terminal echoes Ctrl-C as "^C" after the bar; taking the bar away clears that too.
    static constexpr int kEchoRoomChars = 2;

    ProgressReporter(QIODevice& device, bool terminal);

    void update(int value, int total);
    // Around other output on the same terminal: take the bar away, then draw it again below.
    void hide();
    void show();
    // Ends the bar's line; later output starts on a fresh line.
    void finish();

private:
    QByteArray barText() const;
    void draw();

    // All below on the thread that owns the console (the GUI thread); no lock.

    QIODevice& device;
    const bool terminal;
    int value = 0;
    int total = 0;
    int lastPercent = -1;
    bool active = false;  // a bar has been drawn and not finished
    bool visible = false; // the bar is on the terminal's last line now
    int drawnChars = 0;
};
