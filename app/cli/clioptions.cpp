/*
 * Turns the command line into one action plus flags, or into a one-line error, without printing or
 * ending the program itself. The constructor registers the options with the parser; parse() must
 * then return true before the action and flags mean anything, since a refused line can leave some
 * of them unset or as an earlier call left them. The help text comes from the same parser, while
 * the version text is put together from the caller's commit and the names that dataVersions()
 * collects.
 */
#include "clioptions.h"

#include <QCoreApplication>
#include <QSet>

// Members are initialised in the order the class declares them, parser first, which lets the help
// and version options register with it right here; the body adds the other six.
CliOptions::CliOptions()
    : checkOption(QStringLiteral("check"),
                  QStringLiteral("Only check the device; exit 0 when it is up to date, 3 when an "
                                 "update is available.")),
      verboseOption(QStringLiteral("verbose"), QStringLiteral("Show the update engine's debug log.")),
      traceOption(QStringLiteral("trace"),
                  QStringLiteral("Record every message to and from the device in FILE, for support; "
                                 "'udftool trace FILE' summarises it."),
                  QStringLiteral("FILE")),
      reinstallOption(QStringLiteral("reinstall"),
                      QStringLiteral("Write every area again, whatever the versions say: for a device "
                                     "whose update was interrupted on another computer.")),
      allowOlderOption(QStringLiteral("allow-older"),
                       QStringLiteral("Write this updater's firmware even when the device has newer "
                                      "firmware; without it that ends with exit status 3.")),
      forgetOption(QStringLiteral("forget-unfinished"),
                   QStringLiteral("Remove every record of an update on this computer that did not "
                                  "finish, list them, and end. Only when every unit used here has been "
                                  "written whole since: until then those records make each update write "
                                  "the whole firmware.")),
      helpOption(parser.addHelpOption()), versionOption(parser.addVersionOption())
{
    parser.setApplicationDescription(
        QStringLiteral("Updates the firmware of a connected VQ-N device with the update data built into "
                       "this program.\n"
                       "Exit status: 0 updated or already up to date, 1 failure, 2 usage error,\n"
                       "3 (--check) an update is available, or the device has newer firmware\n"
                       "and --allow-older was not given.\n"
                       "An update that did not finish on this computer is written again whole."));
    parser.addOption(checkOption);
    parser.addOption(verboseOption);
    parser.addOption(traceOption);
    parser.addOption(reinstallOption);
    parser.addOption(allowOlderOption);
    parser.addOption(forgetOption);
}

bool CliOptions::parse(const QStringList& arguments)
{
    chosenAction = Action::Run;
    error.clear();
    // parse() rather than process(), which would itself print a message and end the program on an
    // error or --help.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return false;
    }
    // The program takes no file or device name: anything left over is a mistake, not something to
    // ignore silently on a line that may rewrite firmware.
    const QStringList extra = parser.positionalArguments();
    if (!extra.isEmpty()) {
        error = QStringLiteral("Unexpected argument '%1'.").arg(extra.constFirst());
        return false;
    }
    checkRequested = parser.isSet(checkOption);
    verboseRequested = parser.isSet(verboseOption);
    reinstallRequested = parser.isSet(reinstallOption);
    allowOlderRequested = parser.isSet(allowOlderOption);
    tracePath = parser.value(traceOption);
    // value() is empty both without --trace and with an empty name, so isSet() tells the two
    // apart. Past this check a non-empty path means that a trace was asked for, which the
    // --forget-unfinished test relies on.
    if (parser.isSet(traceOption) && tracePath.isEmpty()) {
        error = QStringLiteral("The trace needs a file name.");
        return false;
    }
    const bool forget = parser.isSet(forgetOption);
    // "--forget-unfinished --check" is refused here even with --help added, because the action is
    // chosen only afterwards.
    if (forget && (checkRequested || reinstallRequested || allowOlderRequested || !tracePath.isEmpty())) {
        error = QStringLiteral("--forget-unfinished speaks to no device: it goes with no other option but "
                               "--verbose.");
        return false;
    }
    // --help-all is Qt's own addition to --help; it must never fall through to an update.
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
        chosenAction = Action::ShowHelp;
    } else if (parser.isSet(versionOption)) {
        chosenAction = Action::ShowVersion;
    } else if (forget) {
        chosenAction = Action::ForgetUnfinished;
    }
    return true;
}

QString CliOptions::helpText() const
{
    return parser.helpText();
}

const char CliOptions::kNoCommitText[] = "none (development build)";
const char CliOptions::kNoDataText[] = "none readable";

QString CliOptions::versionText(const QString& commit, const QString& dataVersions) const
{
    return QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion() +
           QStringLiteral("\ncommit: ") + (commit.isEmpty() ? QString::fromLatin1(kNoCommitText) : commit) +
           QStringLiteral("\nfirmware data: ") +
           (dataVersions.isEmpty() ? QString::fromLatin1(kNoDataText) : dataVersions) + QLatin1Char('\n');
}

// The set finds repeats while the list keeps the order of first appearance: MAIN V1.50, BOOT
// V1.00, MAIN V1.50 gives "MAIN V1.50, BOOT V1.00". Null entries are skipped, and with nothing
// left the result is empty, which versionText() shows as kNoDataText.
QString CliOptions::dataVersions(const std::vector<UFAreaData*>& areas)
{
    QStringList named;
    QSet<QString> seen;
    for (const UFAreaData* area : areas) {
        if (area == nullptr)
            continue;
        const QString pair = area->areaName + QLatin1Char(' ') + area->version;
        if (!seen.contains(pair)) {
            seen.insert(pair);
            named.append(pair);
        }
    }
    return named.join(QStringLiteral(", "));
}
