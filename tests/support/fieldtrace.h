// A field trace of the test's own: a recorder writing to a folder that goes with the test, handed
// to the engine or the flow, and its file read back as text. Its users link the device link.
#pragma once

#include "tracerecorder.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// Made before the engine or the flow it is handed to, so that it outlives them.
class FieldTrace
{
public:
    // False with a one-line reason when the trace cannot be written.
    bool open(QString* error)
    {
        if (!directory.isValid()) {
            *error = directory.errorString();
            return false;
        }
        return traceRecorder.open(path(), error);
    }

    TraceRecorder& recorder() { return traceRecorder; }
    QString path() const { return directory.filePath(QStringLiteral("field.trace")); }

    // Every line written so far; empty when there is no file.
    QByteArray text() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir directory;
    TraceRecorder traceRecorder;
};
