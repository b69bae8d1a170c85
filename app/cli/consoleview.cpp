/*
 * Prints an update flow's signals as console lines. Texts pass through writeLine(), which takes
 * the progress bar away and puts it back so that the two do not mix, while progress goes straight
 * to the reporter. The outcome ends the bar, then gives the result, its cause if there is one and,
 * after a failed update, the next step.
 */
#include "consoleview.h"

ConsoleView::ConsoleView(UpdateFlow& flow, QIODevice& out, QIODevice& err, QIODevice& progressErr,
                         bool errIsTerminal, QObject* parent)
    : QObject(parent), flow(flow), out(out), err(err), progress(progressErr, errIsTerminal)
{
    connect(&flow, &UpdateFlow::versionsRead, this, &ConsoleView::showRows);
    connect(&flow, &UpdateFlow::statusChanged, this, &ConsoleView::showStatus);
    connect(&flow, &UpdateFlow::progressChanged, this, &ConsoleView::showProgress);
    connect(&flow, &UpdateFlow::warning, this, &ConsoleView::showWarning);
    connect(&flow, &UpdateFlow::finished, this, &ConsoleView::showOutcome);
}

void ConsoleView::showRows(const QStringList& rows)
{
    for (const QString& row : rows) {
        writeLine(out, row);
    }
}

void ConsoleView::showStatus(const QString& text)
{
    writeLine(out, text);
}

void ConsoleView::showProgress(int value, int total)
{
    progress.update(value, total);
}

void ConsoleView::showWarning(const QString& text)
{
    writeLine(err, text);
}

void ConsoleView::showOutcome(UpdateFlow::Outcome outcome)
{
    // Ended first, or writeLine() would draw the bar again below the result.
    progress.finish();
    writeLine(UpdateFlow::isFailure(outcome) ? err : out, UpdateFlow::message(outcome));
    // What failed, where and why: the line support asks for.
    const QString context = flow.causeOf(outcome);
    if (!context.isEmpty())
        writeLine(err, context);
    if (outcome != UpdateFlow::Outcome::UpdateFailed)
        return;
    // Where that leaves the device, and what to do about it.
    writeLine(err, flow.nextStep());
}

void ConsoleView::writeLine(QIODevice& device, const QString& text)
{
    // Without an active bar hide() and show() do nothing, so a log gets just the line.
    progress.hide();
    device.write(text.toLocal8Bit() + '\n');
    progress.show();
}
