// What "udftool trace" says about a field trace (vqn-update --trace, or the virtual device's own
// trace): the phases of the run with their times, every repeat, refusal and time-out, every send
// the driver refused and every driver call of a port search that failed, and where and why the
// run ended, each line pointing to the trace line it comes from.
#pragma once

#include <QString>
#include <QStringList>

class TraceReport
{
public:
    // Reads and summarises the file; a file that cannot be read gives valid() false.
    explicit TraceReport(const QString& path);
    // For tests: the trace's text.
    static TraceReport fromText(const QString& text, const QString& name = QStringLiteral("trace"));

    bool valid() const { return readable; }
    // False for a readable file without a single trace line (some other file given by mistake).
    bool hasTraceLines() const { return traceLines > 0; }
    // The whole summary, one item per line.
    QString summary() const;

private:
    TraceReport() = default;
    void analyse(const QString& text);

    QString name;
    bool readable = false;
    int traceLines = 0;
    QStringList lines; // the summary's lines
};
