// What vqn-update shows: the flow's rows, status texts and outcome on standard output (failures and
// warnings on standard error), and the progress on standard error.
#pragma once

#include "progressreporter.h"
#include "updateflow.h"

#include <QIODevice>
#include <QObject>
#include <QStringList>

class ConsoleView : public QObject
{
    Q_OBJECT

public:
    // progressErr: where the progress goes, standard error too, but as output that may be dropped
    // when the reader does not keep up.
    ConsoleView(UpdateFlow& flow, QIODevice& out, QIODevice& err, QIODevice& progressErr, bool errIsTerminal,
                QObject* parent = nullptr);

private slots:
    void showRows(const QStringList& rows);
    void showStatus(const QString& text);
    void showProgress(int value, int total);
    void showWarning(const QString& text);
    void showOutcome(UpdateFlow::Outcome outcome);

private:
    void writeLine(QIODevice& device, const QString& text);

    // All below on the GUI thread, where the flow's signals arrive; no lock.

    const UpdateFlow& flow;
    QIODevice& out;
    QIODevice& err;
    ProgressReporter progress;
};
