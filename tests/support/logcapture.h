// Collects the process's debug output while it lives, as the tests read it: the engine, the
// window and the device link log from their own threads.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// One at a time. Every line is kept; warnings and worse still reach the handler that was in
// place (Qt Test's, so a failing test shows them), debug and info lines only with VQN_TEST_LOG=1.
// Made after Qt Test has installed its own handler, that is inside a test or initTestCase.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture(); // puts the previous handler back
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    int count(const QString& line) const;
    int countStartingWith(const QString& prefix) const;
    // Index of the first line equal to `line` at or after `from`; -1 when there is none.
    int indexOf(const QString& line, int from = 0) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

    QStringList captured; // any logging thread and the test's; guarded by the capture lock in logcapture.cpp
};
