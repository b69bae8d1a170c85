#include "progressreporter.h"

#include <algorithm>

ProgressReporter::ProgressReporter(QIODevice& device, bool terminal) : device(device), terminal(terminal) {}

void ProgressReporter::update(int newValue, int newTotal)
{
    if (newTotal <= 0) {
        return; // nothing to measure against yet
    }
    total = newTotal;
    value = std::clamp(newValue, 0, newTotal);
    const int percent = static_cast<int>(static_cast<qint64>(value) * 100 / total);
    if (terminal) {
        active = true;
        draw();
        if (value == total) {
            finish(); // the full bar stays; what follows starts below it
        }
        return;
    }
    // A percentage that goes back (an area sent again) is not repeated.
    if (percent > lastPercent) {
        lastPercent = percent;
        device.write(QByteArray("Progress: ") + QByteArray::number(percent) + "%\n");
    }
}

void ProgressReporter::hide()
{
    if (!terminal || !visible) {
        return;
    }
    device.write('\r' + QByteArray(drawnChars + kEchoRoomChars, ' ') + '\r');
    visible = false;
}

void ProgressReporter::show()
{
    if (active && !visible) {
        draw();
    }
}

void ProgressReporter::finish()
{
    if (visible) {
        device.write("\n");
    }
    active = false;
    visible = false;
}

QByteArray ProgressReporter::barText() const
{
    const int filled = static_cast<int>(static_cast<qint64>(value) * kBarWidthChars / total);
    const int percent = static_cast<int>(static_cast<qint64>(value) * 100 / total);
    return '[' + QByteArray(filled, '#') + QByteArray(kBarWidthChars - filled, '-') + "] " +
           QByteArray::number(percent).rightJustified(3, ' ') + "% " + QByteArray::number(value) + '/' +
           QByteArray::number(total);
}

void ProgressReporter::draw()
{
    const QByteArray text = barText();
    // Pad over a longer bar drawn before (the counts can shrink when an area is sent again).
    const int padding = std::max(0, drawnChars - static_cast<int>(text.size()));
    device.write('\r' + text + QByteArray(padding, ' '));
    drawnChars = static_cast<int>(text.size()) + padding;
    visible = true;
}
