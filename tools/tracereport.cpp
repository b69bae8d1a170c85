/*
 * Turns a recorded update session into a readable summary of phases, problems and ending.
 * analyse() parses the text line by line and hands each entry to one Analysis by its marker:
 * host() for messages to the device, device() for replies, event() for notes; end() must follow
 * the last entry. These methods share state, such as the latest message sent, the current sector
 * and area and the latest problem, so that a reply or time-out is explained by what came before
 * it. Entries must therefore arrive in trace order.
 */
#include "tracereport.h"

#include "sysexprotocol.h"

#include <QFile>
#include <QRegularExpression>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Events as the program and the device write them.
const QString kOutcomeEvent = QStringLiteral("outcome ");
// The trailing space belongs to the prefix: cutting its length off "timeout eCmd_ModelName" leaves
// exactly "eCmd_ModelName", which timeOut() compares as a whole.
const QString kTimeOutEvent = QStringLiteral("timeout ");
// The port search texts are compared whole, so a change of wording on the writing side has to be
// made here too.
const QString kFoundEvent = QStringLiteral("port search: found");
const QString kNotFoundEvent = QStringLiteral("port search: not found");
const QString kSeveralEvent = QStringLiteral("port search: several devices");
const QString kNoDriverEvent = QStringLiteral("port search: no driver");

// The driver's side of a failure: a refused send, written after the message it refused, and a
// driver call of the port search that failed, written in place of the search's result.
const QRegularExpression& sendRefusedEvent()
{
    // The capture takes the word HRESULT along with the number but not the parentheses, since the
    // reports add their own.
    static const QRegularExpression form(QStringLiteral("^send refused \\((HRESULT 0x[0-9A-Fa-f]{8})\\)$"));
    return form;
}

const QRegularExpression& searchCallFailedEvent()
{
    // Capture 1 is the name of the driver call, capture 2 its result; searchMissed() groups
    // failures by the pair.
    static const QRegularExpression form(
        QStringLiteral("^port search: (\\w+) failed \\((HRESULT 0x[0-9A-Fa-f]{8})\\)$"));
    return form;
}

// One parsed trace line. bytes is filled for messages in either direction; an event has its
// content in text alone.
struct Entry
{
    int line = 0;
    qint64 ms = 0;
    QChar marker;
    Bytes bytes;
    QString text;
};

// Reads "120 > F0 43" as time 120, marker > and two bytes. After false the entry may be partly
// filled, so the caller has to drop it.
bool parseEntry(const QString& raw, int lineNumber, Entry* entry)
{
    static const QRegularExpression form(QStringLiteral("^(\\d+) ([<>#]) ?(.*)$"));
    const QRegularExpressionMatch match = form.match(raw);
    if (!match.hasMatch())
        return false;
    entry->line = lineNumber;
    entry->ms = match.captured(1).toLongLong();
    entry->marker = match.captured(2).at(0);
    entry->text = match.captured(3).trimmed();
    // Event text is free, even empty, and must not go through the hex parsing below.
    if (entry->marker == QLatin1Char('#'))
        return true;
    for (const QString& token : entry->text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        bool ok = false;
        const uint value = token.toUInt(&ok, 16);
        // Exactly two digits keep a value within 0 to 255. One bad token rejects the whole line,
        // so no shortened message reaches the analysis.
        if (!ok || token.size() != 2)
            return false;
        entry->bytes.push_back(static_cast<std::uint8_t>(value));
    }
    // A message needs at least one byte: lastHost starts out empty, and an empty first message
    // would pass for a repeat.
    return !entry->bytes.empty();
}

// A number carried in 7-bit groups, most significant first; -1 when the bytes are not there.
int sevenBit(const Bytes& bytes, int at, int count)
{
    if (at < 0 || at + count > static_cast<int>(bytes.size()))
        return -1;
    // Bytes 01 02 give 1 * 128 + 2 = 130.
    int value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 7) | (bytes[static_cast<std::size_t>(at + i)] & SysEx::kDataMask);
    return value;
}

int byteAt(const Bytes& bytes, int at)
{
    return at >= 0 && at < static_cast<int>(bytes.size()) ? bytes[static_cast<std::size_t>(at)] : -1;
}

bool isFramed(const Bytes& bytes)
{
    // The size test comes first because front() and back() must not be called on an empty vector.
    return bytes.size() >= 4 && bytes.front() == SysEx::kStart && bytes.back() == SysEx::kEnd &&
           bytes[SysEx::kManufacturerPos] == SysEx::kManufacturerId;
}

// Call this after isFramed(). A missing status byte is -1, and masking turns that into the mask's
// own value, which no longer looks like an error.
int statusKind(const Bytes& bytes)
{
    return byteAt(bytes, SysEx::kStatusPos) & SysEx::kStatusKindMask;
}

QString seconds(qint64 ms)
{
    return QString::number(static_cast<double>(ms) / 1000.0, 'f', 1) + QStringLiteral(" s");
}

QString item(const Entry& entry, const QString& text)
{
    // The text goes in last, so a percent sign followed by a digit in it is not taken for a
    // placeholder. The widths line up the columns of all lists.
    return QStringLiteral("  line %1  %2  %3").arg(entry.line, 6).arg(seconds(entry.ms), 9).arg(text);
}

enum class Phase
{
    Check,
    EnteringUpdateMode,
    Writing,
    Restarting,
};

QString phaseName(Phase phase)
{
    switch (phase) {
    case Phase::Check:
        return QStringLiteral("check: the device's versions are read");
    case Phase::EnteringUpdateMode:
        return QStringLiteral("entering update mode: the device reboots and is found again");
    case Phase::Writing:
        return QStringLiteral("writing");
    case Phase::Restarting:
        return QStringLiteral("restart: the device reboots and its new versions are read");
    }
    return QString();
}

// Walks the trace once and keeps what a support person needs.
class Analysis
{
public:
    void host(const Entry& entry);
    void device(const Entry& entry);
    void event(const Entry& entry);
    void end(int lastLine, qint64 lastMs);

    QStringList phases;
    QStringList problems;
    QStringList ending;

private:
    QString describeHost(const Bytes& bytes);
    QString describeReply(const Bytes& bytes, int* status) const;
    void enterPhase(Phase next, const Entry& entry, const QString& detail = QString());
    void closePhase(qint64 ms);
    bool searchMissed(const Entry& entry);
    void flushMisses();
    void sendRefused(const Entry& entry, const QString& result);
    void timeOut(const Entry& entry);
    void noteProblem(const Entry& entry, const QString& text);

    Phase phase = Phase::Check;
    bool phaseOpen = false;
    int phaseIndex = -1; // in phases, the current phase's line (its duration is added at its end)
    qint64 phaseStartMs = 0;
    int area = 0;    // metadata sent so far; shown from 0, as the program counts areas
    int sector = -1; // of the latest sector setting
    // Compared byte for byte with the next message to detect repeats; lastHostWhat holds its
    // wording for later replies, refusals and time-outs.
    Bytes lastHost;
    QString lastHostWhat;
    int lastHostLine = 0;
    int attempts = 0;
    int refusedLine = 0; // the driver's refusal of the latest message to the device; 0: none
    // Port searches in a row that ended alike: the device not found, or the same driver call
    // failing with the same result (missCall and missResult set).
    int missCount = 0;
    QString missCall;
    QString missResult;
    Entry firstMiss;
    Entry lastMiss;
    bool searchFailedInDriver = false; // the latest searches that missed failed in a driver call
    // The failure offered as the cause when the run ends badly or without an outcome; while
    // lastProblemLine is 0 there is none.
    QString lastProblem;
    int lastProblemLine = 0;
    bool outcomeSeen = false;
};

// Completes the phase's line already in the list: begun at 1000 ms and closed at 2500 ms, it gains
// " (1.5 s)". Once an outcome has cleared phaseOpen, no second duration is added.
void Analysis::closePhase(qint64 ms)
{
    if (phaseOpen && phaseIndex >= 0)
        phases[phaseIndex] += QStringLiteral(" (%1)").arg(seconds(ms - phaseStartMs));
}

void Analysis::enterPhase(Phase next, const Entry& entry, const QString& detail)
{
    // Has to run before the assignments below, which overwrite the start time and index of the
    // phase being closed.
    closePhase(entry.ms);
    phase = next;
    phaseOpen = true;
    phaseStartMs = entry.ms;
    phases << item(entry, phaseName(next) + detail);
    phaseIndex = phases.size() - 1;
}

// Besides wording the message, this stores the sector from an area setting for the erase, write
// and data block texts that follow. host() recognises phase changes by the wording, so "update
// mode entry request" and the leading "restart" must stay the same in both places.
QString Analysis::describeHost(const Bytes& bytes)
{
    if (!isFramed(bytes))
        return QStringLiteral("bytes that are no complete message");
    const int kind = statusKind(bytes);
    if (kind == SysEx::kStatusParameterRequest || kind == SysEx::kStatusParameterChange) {
        const int command = byteAt(bytes, SysEx::kParameterCommandPos);
        const int detail = byteAt(bytes, SysEx::kParameterCommandPos + 1);
        switch (command) {
        case SysEx::kCmdVersionNumber:
            return QStringLiteral("version request");
        case SysEx::kCmdModelName:
            return QStringLiteral("model name request");
        case SysEx::kCmdModeControl:
            return detail == SysEx::kModeUpdateEntry ? QStringLiteral("update mode entry request")
                                                     : QStringLiteral("restart request");
        case SysEx::kCmdUpdateAreaSetting:
            sector = sevenBit(bytes, SysEx::kParameterCommandPos + 1, SysEx::k7BitBytesFor16);
            // area counts the metadata sent, so the current area is one less: after the first
            // metadata area is 1 and the text says 0.
            return QStringLiteral("setting of sector %1 (area %2)").arg(sector).arg(area - 1);
        case SysEx::kCmdSectorErase:
            return QStringLiteral("erase of sector %1").arg(sector);
        case SysEx::kCmdSectorUpdate:
            return QStringLiteral("write of sector %1").arg(sector);
        case SysEx::kCmdSectorEraseAndUpdate:
            return QStringLiteral("erase and write of sector %1").arg(sector);
        case SysEx::kCmdChecksumNotify:
            return QStringLiteral("checksum of area %1").arg(area - 1);
        default:
            return QStringLiteral("parameter message %1").arg(command, 2, 16, QLatin1Char('0')).toUpper();
        }
    }
    switch (byteAt(bytes, SysEx::kBulkCommandPos)) {
    case SysEx::kBulkMetaData:
        return QStringLiteral("metadata of area %1").arg(area - 1);
    case SysEx::kBulkCompoundMetaData:
        return QStringLiteral("compound metadata");
    case SysEx::kBulkDataBlock:
        // The wire counts blocks from 1; the program and its messages from 0.
        return QStringLiteral("data block %1 of sector %2")
            .arg(sevenBit(bytes, SysEx::kBulkCommandPos + 1, SysEx::k7BitBytesFor16) - 1)
            .arg(sector);
    default:
        return QStringLiteral("bulk message");
    }
}

// An empty result means no complete message, and "answer" makes device() name the latest message
// sent instead. A reply too short to hold a status leaves it at -1.
QString Analysis::describeReply(const Bytes& bytes, int* status) const
{
    *status = -1;
    if (!isFramed(bytes))
        return QString();
    const int kind = statusKind(bytes);
    if (kind == SysEx::kStatusBulkDump || kind == SysEx::kStatusBulkDumpNoCount) {
        // In the form without a count the status sits two bytes earlier.
        const int at =
            kind == SysEx::kStatusBulkDump ? SysEx::kBulkReplyStatusPos : SysEx::kBulkReplyStatusPos - 2;
        *status = byteAt(bytes, at);
        return QStringLiteral("answer");
    }
    const int command = byteAt(bytes, SysEx::kParameterCommandPos);
    if (command == SysEx::kCmdModeControl) {
        *status = byteAt(bytes, SysEx::kUpdateModeReplyStatusPos);
        return QStringLiteral("update mode entry confirmation");
    }
    *status = byteAt(bytes, SysEx::kParameterReplyStatusPos);
    // The sector is the one host() saw set last, not one read from the reply.
    if (command == SysEx::kReplyUpdateAreaStatus)
        return QStringLiteral("status of sector %1").arg(sector);
    return QStringLiteral("answer");
}

void Analysis::host(const Entry& entry)
{
    // Ends a run of failed searches first, so that it is listed ahead of anything this message
    // adds.
    flushMisses();
    if (phases.isEmpty())
        enterPhase(Phase::Check, entry);
    const Bytes& bytes = entry.bytes;
    // Serves the phase tests alone. For new metadata the area in this text is still the previous
    // one, because area moves on further down.
    const QString what = describeHost(bytes);
    if (what == QLatin1String("update mode entry request") && phase == Phase::Check)
        enterPhase(Phase::EnteringUpdateMode, entry);
    else if (what.startsWith(QLatin1String("restart")) && phase != Phase::Restarting)
        enterPhase(Phase::Restarting, entry);
    // Metadata equal to the message just before is a retry, so it neither counts as an area nor
    // opens a phase. Compound metadata opens a writing phase but leaves the area count as it is.
    if (isFramed(bytes) && statusKind(bytes) == SysEx::kStatusBulkDump &&
        (byteAt(bytes, SysEx::kBulkCommandPos) == SysEx::kBulkMetaData ||
         byteAt(bytes, SysEx::kBulkCommandPos) == SysEx::kBulkCompoundMetaData) &&
        bytes != lastHost) {
        if (byteAt(bytes, SysEx::kBulkCommandPos) == SysEx::kBulkMetaData)
            ++area;
        enterPhase(Phase::Writing, entry,
                   byteAt(bytes, SysEx::kBulkCommandPos) == SysEx::kBulkMetaData
                       ? QStringLiteral(": area %1").arg(area - 1)
                       : QStringLiteral(": compound metadata"));
    }
    const QString described = describeHost(bytes); // after the area count moved on
    // Replies and events in between do not break the run, since lastHost changes here alone. The
    // same bytes three times in a row are reported as attempts 2 and 3.
    if (bytes == lastHost) {
        ++attempts;
        problems << item(entry, QStringLiteral("%1 sent again (attempt %2)").arg(described).arg(attempts));
    } else {
        attempts = 1;
    }
    // A refusal belongs to one message; if it stayed set, a later message's time-out would be
    // blamed on it.
    refusedLine = 0;
    lastHost = bytes;
    lastHostWhat = described;
    lastHostLine = entry.line;
}

void Analysis::device(const Entry& entry)
{
    int status = -1;
    const QString what = describeReply(entry.bytes, &status);
    if (what.isEmpty()) {
        problems << item(entry, QStringLiteral("bytes from the device that are no complete message"));
        return;
    }
    // 0 is no refusal and -1 means that no status was found, so neither is reported. A status of 5
    // is shown as 05.
    if (status > 0) {
        const QString subject = what == QLatin1String("answer") ? lastHostWhat : what;
        lastProblem =
            QStringLiteral("%1 refused by the device (status %2)")
                .arg(subject, QString::number(status, 16).toUpper().rightJustified(2, QLatin1Char('0')));
        lastProblemLine = entry.line;
        problems << item(entry, lastProblem);
    }
}

// A search that did not open the device joins the run of misses like it; false for other events.
bool Analysis::searchMissed(const Entry& entry)
{
    QString call;
    QString result;
    // For a plain "not found" both strings stay empty, and that is how flushMisses() tells it from
    // a failed driver call.
    if (entry.text != kNotFoundEvent) {
        const QRegularExpressionMatch failed = searchCallFailedEvent().match(entry.text);
        if (!failed.hasMatch())
            return false;
        call = failed.captured(1);
        result = failed.captured(2);
    }
    // A miss of another kind closes the current run, so one report line never mixes two causes.
    if (missCount > 0 && (call != missCall || result != missResult))
        flushMisses();
    if (missCount++ == 0) {
        firstMiss = entry;
        missCall = call;
        missResult = result;
    }
    lastMiss = entry;
    return true;
}

void Analysis::flushMisses()
{
    if (missCount == 0)
        return;
    QString text;
    // Outlives the run, because the port search time-out that may follow needs it; a found event
    // resets it.
    searchFailedInDriver = !missCall.isEmpty();
    if (!searchFailedInDriver) {
        lastProblem = QStringLiteral("device not found");
        text = missCount == 1 ? lastProblem
                              : QStringLiteral("device not found at %1 port searches (to line %2)")
                                    .arg(missCount)
                                    .arg(lastMiss.line);
    } else {
        lastProblem =
            QStringLiteral("the driver's %1 call failed at the port search (%2)").arg(missCall, missResult);
        text = missCount == 1
                   ? lastProblem
                   : QStringLiteral("the driver's %1 call failed at %2 port searches (%3) (to line %4)")
                         .arg(missCall)
                         .arg(missCount)
                         .arg(missResult)
                         .arg(lastMiss.line);
    }
    problems << item(firstMiss, text);
    // The cause is dated by the last miss, although the list entry stands at the first.
    lastProblemLine = lastMiss.line;
    missCount = 0;
}

// Lists a problem and makes it the current cause. Attach and detach events bypass this, so they
// are listed but not named as the cause of an outcome.
void Analysis::noteProblem(const Entry& entry, const QString& text)
{
    lastProblem = text;
    lastProblemLine = entry.line;
    problems << item(entry, text);
}

void Analysis::sendRefused(const Entry& entry, const QString& result)
{
    // The event comes after the message it refused, so lastHostWhat still describes that message.
    noteProblem(entry, QStringLiteral("the driver refused to send the %1 (%2)").arg(lastHostWhat, result));
    refusedLine = entry.line;
}

// A time-out ends a step the engine waited for. Where the driver failed first (a refused send,
// a failed driver call at the port search), that failure stays the cause.
void Analysis::timeOut(const Entry& entry)
{
    const QString command = entry.text.mid(kTimeOutEvent.size());
    QString problem;
    bool driverFailedFirst = refusedLine > 0;
    if (command == QLatin1String("eCmd_PortSearch")) {
        problem = QStringLiteral("the device was not found again (%1)").arg(entry.text);
        // For a port search the driver's failure is a failed search call, not a refused send, so
        // the flag is replaced. It is up to date because event() flushes the misses before it
        // calls timeOut().
        driverFailedFirst = searchFailedInDriver;
    } else if (command == QLatin1String("eCmd_ModelName")) {
        problem = QStringLiteral("no answer to the model name requests (%1)").arg(entry.text);
    } else if (refusedLine > 0) {
        // Both values go in with one call, so a placeholder-like sequence in the first is not
        // filled with the second.
        problem = QStringLiteral("no answer to the %1, which the driver refused to send (%2)")
                      .arg(lastHostWhat, entry.text);
    } else {
        problem = QStringLiteral("no answer to the %1 (%2)").arg(lastHostWhat, entry.text);
    }
    problems << item(entry, QStringLiteral("time-out: %1 (sent at line %2)").arg(problem).arg(lastHostLine));
    if (!driverFailedFirst) {
        lastProblem = problem;
        lastProblemLine = entry.line;
    }
}

void Analysis::event(const Entry& entry)
{
    const QString& text = entry.text;
    // A trace may begin with an event instead of a message; the check phase then starts here, and
    // host() finds it already open.
    if (phases.isEmpty())
        enterPhase(Phase::Check, entry, text == kFoundEvent ? QStringLiteral(", device found") : QString());
    // Must come before flushMisses(), which would otherwise end the run at each further miss and
    // report every search separately.
    if (searchMissed(entry))
        return;
    flushMisses();
    if (text == kFoundEvent) {
        searchFailedInDriver = false;
        return;
    }
    const QRegularExpressionMatch refused = sendRefusedEvent().match(text);
    if (refused.hasMatch()) {
        sendRefused(entry, refused.captured(1));
    } else if (text.startsWith(kTimeOutEvent)) {
        timeOut(entry);
    } else if (text == kSeveralEvent || text == kNoDriverEvent || text.startsWith(QLatin1String("replay"))) {
        noteProblem(entry, text);
    } else if (text.startsWith(kOutcomeEvent)) {
        // Tells end() that the ending is already written.
        outcomeSeen = true;
        closePhase(entry.ms);
        phaseOpen = false;
        QString outcome = text.mid(kOutcomeEvent.size());
        QString why;
        // Outcomes that are no failure get no cause, even if problems were met and overcome on the
        // way.
        if (lastProblemLine > 0 && outcome != QLatin1String("Completed") &&
            outcome != QLatin1String("UpdateAvailable") && outcome != QLatin1String("AlreadyUpToDate")) {
            // The outcome may carry the program's own failure line, a sentence of its own.
            if (outcome.endsWith(QLatin1Char('.')))
                outcome.chop(1);
            why = QStringLiteral(", after: %1 (line %2)").arg(lastProblem).arg(lastProblemLine);
        }
        ending << item(entry, QStringLiteral("outcome %1%2").arg(outcome, why));
        if (lastHostLine > 0)
            ending << QStringLiteral("  last message to the device: line %1, %2")
                          .arg(lastHostLine)
                          .arg(lastHostWhat);
    } else if (text.startsWith(QLatin1String("attach")) || text == QLatin1String("detach")) {
        // The word "attach" has six characters; what follows it in the event is kept behind the
        // new wording.
        problems << item(entry, text == QLatin1String("detach")
                                    ? QStringLiteral("device detached")
                                    : QStringLiteral("device attached") + text.mid(6));
    }
}

void Analysis::end(int lastLine, qint64 lastMs)
{
    // Misses at the very end of the trace have no later entry to flush them, so this comes before
    // the early return.
    flushMisses();
    if (outcomeSeen)
        return;
    // Without an outcome the last phase is still open, and it is measured up to the last entry
    // that could be read.
    closePhase(lastMs);
    ending << QStringLiteral(
                  "  line %1  %2  the trace ends without an outcome: the program was stopped, or the "
                  "machine or the cable went away")
                  .arg(lastLine, 6)
                  .arg(seconds(lastMs), 9);
    if (lastHostLine > 0)
        ending << QStringLiteral("  last message to the device: line %1, %2")
                      .arg(lastHostLine)
                      .arg(lastHostWhat);
    if (lastProblemLine > 0)
        ending << QStringLiteral("  last problem: line %1, %2").arg(lastProblemLine).arg(lastProblem);
}

} // namespace

TraceReport::TraceReport(const QString& path) : name(path)
{
    QFile file(path);
    // A file that cannot be opened leaves before readable is set and before any analysis.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    readable = true;
    // Latin-1 maps every byte to a character, so stray bytes in a damaged trace cannot make the
    // decoding fail; they end up among the lines not understood or in an event's text.
    analyse(QString::fromLatin1(file.readAll()));
}

// Takes the same path as a file but skips the opening, so the text counts as readable whatever it
// holds.
TraceReport TraceReport::fromText(const QString& text, const QString& name)
{
    TraceReport report;
    report.name = name;
    report.readable = true;
    report.analyse(text);
    return report;
}

void TraceReport::analyse(const QString& text)
{
    Analysis analysis;
    QStringList unread;
    int lineNumber = 0;
    int lastLine = 0;
    qint64 lastMs = 0;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        // Counts blank and comment lines as well, so the reported numbers match those in a text
        // editor.
        ++lineNumber;
        const QString trimmed = raw.trimmed();
        // A # at the start of a line marks a comment; an event has its time before the #.
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        Entry entry;
        if (!parseEntry(trimmed, lineNumber, &entry)) {
            // A line that does not parse is set aside, cut to 60 characters, and the analysis goes
            // on with the next one.
            unread
                << QStringLiteral("  line %1  not a trace line: %2").arg(lineNumber, 6).arg(trimmed.left(60));
            continue;
        }
        // Moved on by parsed lines alone, so the end of the trace is dated by the last usable
        // entry.
        ++traceLines;
        lastLine = lineNumber;
        lastMs = entry.ms;
        if (entry.marker == QLatin1Char('>'))
            analysis.host(entry);
        else if (entry.marker == QLatin1Char('<'))
            analysis.device(entry);
        else
            analysis.event(entry);
    }
    // Has to run before the lists are copied below, since it may still add a problem, a duration
    // and the ending.
    analysis.end(lastLine, lastMs);

    lines << QStringLiteral("Trace %1: %2 lines over %3").arg(name).arg(lastLine).arg(seconds(lastMs));
    lines << QString() << QStringLiteral("Phases");
    lines << (analysis.phases.isEmpty() ? QStringList{QStringLiteral("  (none: nothing was sent)")}
                                        : analysis.phases);
    lines << QString() << QStringLiteral("Repeats, refusals, time-outs and other events");
    lines << (analysis.problems.isEmpty() ? QStringList{QStringLiteral("  (none)")} : analysis.problems);
    lines << QString() << QStringLiteral("End");
    lines << analysis.ending;
    if (!unread.isEmpty())
        lines << QString() << QStringLiteral("Lines not understood") << unread;
}

QString TraceReport::summary() const
{
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
