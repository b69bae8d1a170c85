/*
 * Has the journal remove its records of unfinished updates, reports on each one and returns the
 * exit status. forgetAll() does the removing up front; the loop only prints its results.
 */
#include "forgetunfinished.h"

#include "updatejournal.h"

int ForgetUnfinished::run(QIODevice& out, QIODevice& err)
{
    UpdateJournal journal;
    const std::vector<UpdateJournal::Forgotten> records = journal.forgetAll();
    if (records.empty()) {
        out.write("No record of an update that did not finish is kept on this computer.\n");
        return 0;
    }
    // One failure decides the status but does not stop the listing: of three records with one not
    // removed, two lines go to out, one to err, and 1 is returned.
    bool allRemoved = true;
    for (const UpdateJournal::Forgotten& record : records) {
        const QString line = record.location + QStringLiteral(" (") + record.summary + QLatin1Char(')');
        if (record.removed) {
            out.write((QStringLiteral("Removed: ") + line + QLatin1Char('\n')).toLocal8Bit());
        } else {
            allRemoved = false;
            err.write((QStringLiteral("Not removed: ") + line + QStringLiteral(": ") + record.error +
                       QLatin1Char('\n'))
                          .toLocal8Bit());
        }
    }
    if (allRemoved)
        return 0;
    err.write("Records that remain still make each update write the whole firmware. Their owner or an "
              "administrator can remove them with vqn-update --forget-unfinished.\n");
    return 1;
}
