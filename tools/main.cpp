// udftool: inspects, verifies and builds update data files (.udf), and summarises field traces.
#include "tracereport.h"
#include "udfmanifest.h"
#include "udfreport.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

namespace {

// 1 covers a known command that failed, be it an invalid file, a failed build or an unusable
// trace; 2 means that the command line matched no command.
constexpr int kExitValid = 0;
constexpr int kExitCorrupt = 1;
constexpr int kExitUsage = 2;

const char kUsage[] = "usage: udftool info FILE\n"
                      "       udftool verify FILE\n"
                      "       udftool build MANIFEST OUT\n"
                      "       udftool trace FILE\n";

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    // The program name is dropped, so a command with one file makes two arguments. value(0) is
    // harmless when there are none, and the run then ends at the usage text.
    const QStringList args = app.arguments().mid(1);
    const QString command = args.value(0);

    if (command == QLatin1String("info") && args.size() == 2) {
        const UdfReport report(args.at(1));
        out << report.info();
        return report.valid() ? kExitValid : kExitCorrupt;
    }
    if (command == QLatin1String("verify") && args.size() == 2) {
        const UdfReport report(args.at(1));
        (report.valid() ? out : err) << report.verdict() << "\n";
        return report.valid() ? kExitValid : kExitCorrupt;
    }
    if (command == QLatin1String("build") && args.size() == 3) {
        UdfBuilder builder;
        QString error;
        // The file is written only if the manifest could be read. Both steps share error, which is
        // printed for either failure.
        if (!UdfManifest::read(args.at(1), &builder, &error) || !builder.writeFile(args.at(2), &error)) {
            err << "udftool: " << error << "\n";
            return kExitCorrupt;
        }
        out << UdfReport(args.at(2)).verdict() << "\n";
        return kExitValid;
    }
    if (command == QLatin1String("trace") && args.size() == 2) {
        const TraceReport report(args.at(1));
        // Tested before the trace lines: a file that could not be opened has none either and would
        // get the wrong message.
        if (!report.valid()) {
            err << "udftool: cannot read the trace " << args.at(1) << "\n";
            return kExitCorrupt;
        }
        if (!report.hasTraceLines()) {
            err << "udftool: " << args.at(1) << " holds no trace line (\"<ms> > <hex>\", \"<ms> < <hex>\" or "
                << "\"<ms> # <event>\"): not a trace\n";
            return kExitCorrupt;
        }
        out << report.summary();
        return kExitValid;
    }
    err << kUsage;
    return kExitUsage;
}
