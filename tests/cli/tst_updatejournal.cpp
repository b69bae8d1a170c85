// The journal of unfinished updates on its own: a record's text read back, what a run finds among
// several records, how a run's own record goes after "Completed!", a full disk, and the shared
// folder kept safe from files that other users plant there.
#include "journalfaults.h"
#include "journalfolder.h"
#include "journalrecord.h"
#include "journalsandbox.h"
#include "sharedfolder.h"
#include "updatejournal.h"

#include <QtTest>

#ifdef _WIN32
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
Q_DECLARE_METATYPE(uid_t)
#endif

Q_DECLARE_METATYPE(JournalRecord::Reading)
Q_DECLARE_METATYPE(UpdateJournal::Finding)
Q_DECLARE_METATYPE(UpdateJournal::Closing)

namespace {

// With kCrc, this is what the tests ask find() about. Both must equal what record() holds, or its
// text would no longer be found as ThisData.
const QString kModel = QStringLiteral("VQ44");
constexpr quint32 kCrc = 0x20A706EA;

// Tests compare the text and start time of separate calls, so two calls must give the same record,
// down to the second it started.
JournalRecord record()
{
    return JournalSandbox::compiledInDataRecord();
}

// The same model and versions as record(), with another checksum: the checksum alone makes find()
// answer OtherData rather than ThisData.
QByteArray otherData()
{
    JournalRecord other = record();
    other.dataCrc = 0x12345678;
    return other.format();
}

} // namespace

// Qt Test runs init() before and cleanup() after every data row, so a record left by one row
// cannot change what the next one finds. Journals made without a folder of their own work in the
// sandbox's folders; a test builds a second UpdateJournal where it plays the next run.
class TestUpdateJournal : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void recordText_data();
    void recordText();
    void recordReadBack();
    void findings_data();
    void findings();
    void closing_data();
    void closing();
#ifndef _WIN32
    void fullDisk();
    void sharedFolderMode();
    void plantedFiles_data();
    void plantedFiles();
    void folderIsALink();
    void overwriteRefusesLinks();
    void writeReplacesALink();
    void protection_data();
    void protection();
    void ownCopyOutlivesTheSharedRecord();
    void ownCopyCannotBeWritten();
    void forgetAll();
#else
    void sharedFolderAccessList();
#endif

private:
    // Owns the folders that a default-made UpdateJournal uses, so it has to be alive whenever a
    // test makes one.
    std::unique_ptr<JournalSandbox> sandbox;
};

// A failed check here makes Qt Test skip the test function, so no test goes on without a valid
// sandbox.
void TestUpdateJournal::init()
{
    sandbox = std::make_unique<JournalSandbox>();
    QVERIFY(sandbox->isValid());
}

// Without this reset, the assignment in init() would build the new sandbox while the old one was
// still alive.
void TestUpdateJournal::cleanup()
{
    sandbox.reset();
}

void TestUpdateJournal::recordText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<JournalRecord::Reading>("reading");
    using R = JournalRecord::Reading;
    // The base of many rows below. It is const, so the rows that edit it work on a copy, and an
    // edit in one row does not reach the next.
    const QByteArray whole = record().format();
    QTest::newRow("a whole record") << whole << R::Record;
    QTest::newRow("with Windows line ends") << QByteArray(whole).replace("\n", "\r\n") << R::Record;
    // Model, checksum and start time are enough: the unit and the version lists may be absent, and
    // the text still reads as a record.
    QTest::newRow("an earlier version's record")
        << QByteArray("# VQ-N Firmware Updater: an update that has not finished\nmodel=VQ44\ncrc=20A706EA\n"
                      "started=2026-12-16T01:00:00Z\nend\n")
        << R::Record;
    QTest::newRow("the finished mark") << JournalRecord::finishedMark() << R::Finished;
    // The end line comes last, so five bytes less destroy it while the lines before it still look
    // complete.
    QTest::newRow("cut short") << whole.left(whole.size() - 5) << R::Damaged;
    // No bytes at all is damage, not absence: a record file that was created but never filled must
    // still count.
    QTest::newRow("empty, as a full disk left it") << QByteArray() << R::Damaged;
    QTest::newRow("no end line") << QByteArray("model=VQ44\ncrc=20A706EA\nstarted=2026-12-16T01:00:00Z\n")
                                 << R::Damaged;
    // The X is no hexadecimal digit. One bad character spoils the whole record; the rest of it is
    // not used.
    QTest::newRow("bad crc") << QByteArray("model=VQ44\ncrc=20A706EX\nstarted=2026-12-16T01:00:00Z\nend\n")
                             << R::Damaged;
    // The product half of the unit is gone. If format() wrote the unit in another way, replace()
    // would find nothing, the text would stay whole and the row would fail, so the two must change
    // together.
    QTest::newRow("bad unit") << QByteArray(whole).replace("unit=0499:172F #0", "unit=0499 #0") << R::Damaged;
    // Refused even though both lines carry the same value.
    QTest::newRow("a key twice") << QByteArray(whole).replace("model=VQ44", "model=VQ44\nmodel=VQ44")
                                 << R::Damaged;
    // Unknown keys are not skipped, so a key added to format() must be taught to parse() as well,
    // or new records would read as damaged.
    QTest::newRow("an unknown key") << QByteArray(whole).replace("model=VQ44", "model=VQ44\nowner=x")
                                    << R::Damaged;
    QTest::newRow("something after the end") << whole + "model=VQ44\n" << R::Damaged;
    QTest::newRow("finished, and more") << JournalRecord::finishedMark() + "end\n" << R::Damaged;
    // The length is given because the text starts with a zero byte, where a plain C string would
    // end and leave this row the same as the empty one. Eight bytes take in the four odd ones and
    // "garb".
    QTest::newRow("not text") << QByteArray("\x00\xff\x13\x10garbage", 8) << R::Damaged;
}

void TestUpdateJournal::recordText()
{
    QFETCH(QByteArray, text);
    QFETCH(JournalRecord::Reading, reading);
    JournalRecord parsed;
    QCOMPARE(JournalRecord::parse(text, &parsed), reading);
}

// Takes a record through format() and parse() and compares the fields one by one, where
// recordText() looks at the verdict alone.
void TestUpdateJournal::recordReadBack()
{
    JournalRecord written = record();
    // Written as it is, the line break would put "end" on a line of its own and close the record
    // early. format() puts a question mark in its place, so the version reads back as
    // "ODD:V1?end".
    written.deviceVersions << QStringLiteral("ODD:V1\nend"); // a device's text cannot end the record
    JournalRecord read;
    QCOMPARE(JournalRecord::parse(written.format(), &read), JournalRecord::Reading::Record);
    QCOMPARE(read.modelName, written.modelName);
    QCOMPARE(read.dataCrc, written.dataCrc);
    QCOMPARE(read.dataVersions, written.dataVersions);
    QCOMPARE(read.vendorId, written.vendorId);
    QCOMPARE(read.productId, written.productId);
    QCOMPARE(read.listIndex, written.listIndex);
    // An equal count shows that the odd version was neither split nor dropped, and that last()
    // below has an element to return.
    QCOMPARE(read.deviceVersions.size(), written.deviceVersions.size());
    QCOMPARE(read.deviceVersions.last(), QStringLiteral("ODD:V1?end"));
    // Compared in whole seconds because the text form, as in 2026-12-16T01:00:00Z, carries no
    // fraction.
    QCOMPARE(read.started.toSecsSinceEpoch(), written.started.toSecsSinceEpoch());
}

// The rows fix the order of precedence: this data's record outweighs another data's, which
// outweighs an unreadable one. Finished marks count as nothing.
void TestUpdateJournal::findings_data()
{
    QTest::addColumn<QList<QByteArray>>("records");
    QTest::addColumn<UpdateJournal::Finding>("finding");
    using F = UpdateJournal::Finding;
    // A valid first line without a checksum, start time or end line.
    const QByteArray damaged("model=VQ44\n");
    QTest::newRow("none") << QList<QByteArray>{} << F::None;
    QTest::newRow("only finished marks") << QList<QByteArray>{JournalRecord::finishedMark()} << F::None;
    QTest::newRow("this data") << QList<QByteArray>{record().format()} << F::ThisData;
    QTest::newRow("other data") << QList<QByteArray>{otherData()} << F::OtherData;
    QTest::newRow("damaged") << QList<QByteArray>{damaged} << F::Unreadable;
    // The status line names the most telling one; any of them has everything written.
    QTest::newRow("all three") << QList<QByteArray>{damaged, otherData(), record().format()} << F::ThisData;
    // Without this data's record the next in rank is reported, although the damaged file has the
    // earlier name.
    QTest::newRow("other data and damaged") << QList<QByteArray>{damaged, otherData()} << F::OtherData;
}

void TestUpdateJournal::findings()
{
    QFETCH(QList<QByteArray>, records);
    QFETCH(UpdateJournal::Finding, finding);
    // Names follow the list's order. In the row with all three, the damaged record is
    // unfinished-0.txt and this data's is unfinished-2.txt, so a search in name order that stopped
    // at the first file would answer Unreadable.
    for (int i = 0; i < records.size(); ++i)
        QVERIFY(sandbox->plant(records[i], QStringLiteral("unfinished-%1.txt").arg(i)));
    // Files without a record's name are not the journal's.
    QVERIFY(sandbox->plant(record().format(), QStringLiteral("notes.txt")));
    // notes.txt holds this data's record, the one that outranks the others, so counting it would
    // turn every row's answer into ThisData.
    QCOMPARE(UpdateJournal().find(kModel, kCrc), finding);
}

// The steps down when a run's record has to go: remove it, else overwrite it with the finished
// mark, else leave it. A marked file is as good as none for the next run; one left as it was still
// reads as this data's unfinished update.
void TestUpdateJournal::closing_data()
{
    QTest::addColumn<bool>("removeFails");
    QTest::addColumn<bool>("overwriteFails");
    QTest::addColumn<UpdateJournal::Closing>("closing");
    QTest::addColumn<UpdateJournal::Finding>("afterwards");
    using C = UpdateJournal::Closing;
    using F = UpdateJournal::Finding;
    QTest::newRow("removed") << false << false << C::Removed << F::None;
    QTest::newRow("cannot be removed: marked") << true << false << C::MarkedFinished << F::None;
    QTest::newRow("neither removed nor marked") << true << true << C::Left << F::ThisData;
}

void TestUpdateJournal::closing()
{
    QFETCH(bool, removeFails);
    QFETCH(bool, overwriteFails);
    QFETCH(UpdateJournal::Closing, closing);
    QFETCH(UpdateJournal::Finding, afterwards);
    // Another run's record, which this run must leave as it is.
    const QByteArray other = otherData();
    QVERIFY(sandbox->plant(other, QStringLiteral("unfinished-other.txt")));
    {
        JournalFaultPlan plan;
        plan.remove = removeFails;
        plan.overwrite = overwriteFails;
        // The faults last until the end of this block, so they cover open() and close() and are
        // gone before the clean-up and the last find(). Being declared before the journal, they
        // also outlive it.
        const JournalFaults faults(sandbox->folder(), plan);
        UpdateJournal journal;
        QString error;
        QVERIFY2(journal.open(record(), &error), qPrintable(error));
        QVERIFY(journal.isOpen());
        // The other run's record and this run's own: open() adds a file and does not take over one
        // that is there.
        QCOMPARE(sandbox->records().size(), 2);
        // Emptied so that the check after close() sees what close() itself wrote.
        error.clear();
        QCOMPARE(journal.close(&error), closing);
        // Marking the record finished still reports an error, the failed removal, though the next
        // run finds nothing open. A clean removal alone is silent.
        QCOMPARE(error.isEmpty(), closing == UpdateJournal::Closing::Removed);
    }
    QCOMPARE(sandbox->text(QStringLiteral("unfinished-other.txt")), other);
    // Left in place, it would make find() answer OtherData in the two rows that expect None.
    QVERIFY(QFile::remove(QDir(sandbox->folder()).filePath(QStringLiteral("unfinished-other.txt"))));
    QCOMPARE(UpdateJournal().find(kModel, kCrc), afterwards);
}

#ifndef _WIN32

void TestUpdateJournal::fullDisk()
{
    // A writer that trusts a passing write commits what reached the disk, here nothing, and calls it
    // a success.
    JournalFolder folder(sandbox->folder());
    QString error;
    // Starts as true, so the false checked below can only come from write().
    bool written = true;
    {
        // The disk is full only inside this block; the checks come after it, once files can be
        // written again.
        const FullDisk full(0);
        written = folder.write(QStringLiteral("unfinished-full.txt"), record().format(), &error);
    }
    QVERIFY(!written);
    QVERIFY2(error.contains(QStringLiteral("unfinished-full.txt")), qPrintable(error));
    QCOMPARE(sandbox->records(), QStringList());
    // Hidden files are listed too, so a temporary file left behind by the failed write would show
    // up here.
    QCOMPARE(QDir(sandbox->folder()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestUpdateJournal::sharedFolderMode()
{
    // Made by the first run of any user: everyone adds records, only a record's owner removes it,
    // whatever the maker's umask.
    const QString folder = sandbox->folder() + QStringLiteral("/computer/journal");
    // This mask would cut a folder asked for as 01777 down to 01700 and a file asked for as 0644
    // down to 0600, so the modes checked below come out right only if the journal sets them
    // regardless of the mask.
    const mode_t savedMask = umask(077);
    UpdateJournal journal(std::make_unique<JournalFolder>(folder));
    QString error;
    // Kept in a variable so that the mask is restored before a failing check can leave the
    // function; the mask belongs to the whole process and would reach the later tests.
    const bool opened = journal.open(record(), &error);
    umask(savedMask);
    QVERIFY2(opened, qPrintable(error));
    struct stat status = {};
    QCOMPARE(lstat(QFile::encodeName(folder).constData(), &status), 0);
    // Compared with 07777, not 0777, to take in the sticky bit (01000), which keeps users from
    // removing one another's files in a folder everyone may write to.
    QCOMPARE(status.st_mode & 07777, mode_t(01777));
    QStringList names;
    QVERIFY(JournalFolder(folder).recordNames(&names, &error));
    QCOMPARE(names.size(), 1);
    QCOMPARE(lstat(QFile::encodeName(folder + QLatin1Char('/') + names.first()).constData(), &status), 0);
    // Everyone must be able to read the record, since any user's next run has to find it; only its
    // owner may change it.
    QCOMPARE(status.st_mode & 0777, mode_t(0644));
}

void TestUpdateJournal::plantedFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a link to another file") << "link";
    QTest::newRow("a dangling link") << "dangling";
    QTest::newRow("a pipe") << "fifo";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("larger than any record") << "large";
}

void TestUpdateJournal::plantedFiles()
{
    // What a user may plant under a record's name in a folder everyone writes: never followed or
    // waited on, and counted as a record that cannot be read.
    QFETCH(QString, kind);
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    // Outside the journal's folder, so its content can be reached from there only by following the
    // planted link.
    const QString target = elsewhere.filePath(QStringLiteral("victim.txt"));
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(record().format()); // would read as a whole record if it were followed
    }
    const QByteArray planted =
        QFile::encodeName(sandbox->folder() + QStringLiteral("/unfinished-planted.txt"));
    // Each kind catches a different careless read. Following the link would give ThisData, a
    // dangling link could pass for no file, and opening a pipe that has no writer would block the
    // test. The large file is one byte over the limit.
    if (kind == QLatin1String("link"))
        QCOMPARE(symlink(QFile::encodeName(target).constData(), planted.constData()), 0);
    else if (kind == QLatin1String("dangling"))
        QCOMPARE(symlink("/nonexistent/record", planted.constData()), 0);
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(mkfifo(planted.constData(), 0666), 0);
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(QFile::decodeName(planted)));
    else
        QVERIFY(sandbox->plant(QByteArray(JournalFolder::kMaxRecordBytes + 1, '#'),
                               QStringLiteral("unfinished-planted.txt")));
    // Not None: something under a record's name that cannot be read may stand for an unfinished
    // update.
    QCOMPARE(UpdateJournal().find(kModel, kCrc), UpdateJournal::Finding::Unreadable);
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), record().format());
}

void TestUpdateJournal::folderIsALink()
{
    // A journal folder that is a link (to a folder a user prepared) is not used: nothing is read
    // there, and nothing is written through it.
    QTemporaryDir prepared;
    // The link below points here, to a folder that is valid in itself, so the refusal can only be
    // due to the link.
    QVERIFY(prepared.isValid());
    const QString link = sandbox->folder() + QStringLiteral("/journal");
    QCOMPARE(symlink(QFile::encodeName(prepared.path()).constData(), QFile::encodeName(link).constData()), 0);
    // The temporary QFile creates an empty file and closes it at the end of the statement.
    QVERIFY(QFile(prepared.filePath(QStringLiteral("unfinished-x.txt"))).open(QIODevice::WriteOnly));
    UpdateJournal journal(std::make_unique<JournalFolder>(link));
    // Unreadable rather than None, so an unusable folder is not mistaken for one without records.
    QCOMPARE(journal.find(kModel, kCrc), UpdateJournal::Finding::Unreadable);
    QString error;
    QVERIFY(!journal.open(record(), &error));
    QVERIFY2(error.endsWith(QStringLiteral(" is not a folder of its own")), qPrintable(error));
    // The one file from before is still alone: open() failed without first leaving a record behind
    // the link.
    QCOMPARE(QDir(prepared.path()).entryList(QDir::Files), QStringList{"unfinished-x.txt"});
}

void TestUpdateJournal::overwriteRefusesLinks()
{
    // The finished mark goes only into a record file of its own, never through a link or a second
    // name of another file.
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QByteArray target = QFile::encodeName(elsewhere.filePath(QStringLiteral("victim.txt")));
    // Created empty, so a size of zero after each refused overwrite shows that not one byte of the
    // mark got through.
    QVERIFY(QFile(QFile::decodeName(target)).open(QIODevice::WriteOnly));
    const QByteArray folder = QFile::encodeName(sandbox->folder());
    JournalFolder journal(sandbox->folder());
    QString error;
    QCOMPARE(symlink(target.constData(), (folder + "/unfinished-s.txt").constData()), 0);
    QVERIFY(!journal.overwrite(QStringLiteral("unfinished-s.txt"), JournalRecord::finishedMark(), &error));
    QCOMPARE(QFileInfo(QFile::decodeName(target)).size(), qint64(0));
    // Removes the link and not its target, which the hard link below still needs.
    QVERIFY(QFile::remove(QFile::decodeName(folder + "/unfinished-s.txt")));
    // A hard link looks like an ordinary file; what gives it away is its link count of two. link()
    // works within one file system, so both temporary folders must be on the same one.
    QCOMPARE(link(target.constData(), (folder + "/unfinished-h.txt").constData()), 0);
    QVERIFY(!journal.overwrite(QStringLiteral("unfinished-h.txt"), JournalRecord::finishedMark(), &error));
    QCOMPARE(QFileInfo(QFile::decodeName(target)).size(), qint64(0));
    // The counterpart: an ordinary file with a single name is overwritten, so the refusals above
    // are due to the links.
    QVERIFY(sandbox->plant(record().format(), QStringLiteral("unfinished-own.txt")));
    QVERIFY2(journal.overwrite(QStringLiteral("unfinished-own.txt"), JournalRecord::finishedMark(), &error),
             qPrintable(error));
    QCOMPARE(sandbox->text(QStringLiteral("unfinished-own.txt")), JournalRecord::finishedMark());
}

// Unlike overwrite(), which refuses a link, write() puts a new file in its place.
void TestUpdateJournal::writeReplacesALink()
{
    // A link planted under a new record's name is replaced by the record; what it points to stays
    // as it was.
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString target = elsewhere.filePath(QStringLiteral("victim.txt"));
    QVERIFY(QFile(target).open(QIODevice::WriteOnly));
    const QString name = QStringLiteral("unfinished-fixed.txt");
    const QString planted = sandbox->folder() + QLatin1Char('/') + name;
    QVERIFY(QFile::link(target, planted));
    QString error;
    QVERIFY2(JournalFolder(sandbox->folder()).write(name, record().format(), &error), qPrintable(error));
    // Still empty, so the record's text did not go through the link.
    QCOMPARE(QFileInfo(target).size(), qint64(0));
    QVERIFY(!QFileInfo(planted).isSymLink());
    QCOMPARE(sandbox->text(name), record().format());
}

// A folder is protected if its owner is this user or root and nobody else can remove records:
// either others cannot write to it, or the sticky bit is set.
void TestUpdateJournal::protection_data()
{
    QTest::addColumn<uid_t>("owner");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("why"); // how the reason reads after the folder's name; empty: protected
    const uid_t self = geteuid();
    const uid_t other = 65534; // nobody
    QTest::newRow("this user's, sticky") << self << 01777 << QString();
    QTest::newRow("this user's, private") << self << 0700 << QString();
    QTest::newRow("root's, sticky") << uid_t(0) << 01777 << QString();
    // The sticky bit does not help here, since a folder's owner may remove any file in it, whoever
    // made the file.
    QTest::newRow("another user's, sticky")
        << other << 01777
        << QStringLiteral(" belongs to another user (uid 65534), who may remove any record in it");
    QTest::newRow("this user's, everyone writes, not sticky")
        << self << 0777 << QStringLiteral(" lets other users remove any record in it (mode 0777)");
    // Write access for the group is enough to fail, even with no access for everyone else.
    QTest::newRow("this user's, its group writes")
        << self << 0770 << QStringLiteral(" lets other users remove any record in it (mode 0770)");
}

void TestUpdateJournal::protection()
{
    QFETCH(uid_t, owner);
    QFETCH(int, mode);
    QFETCH(QString, why);
    // The row with root's folder is skipped for ordinary users too; the rows with this user's own
    // folder run for everyone.
    if (owner != geteuid() && geteuid() != 0)
        QSKIP("only root can give a folder to another user");
    const QString folder = sandbox->folder() + QStringLiteral("/journal");
    QVERIFY(QDir().mkdir(folder));
    const QByteArray name = QFile::encodeName(folder);
    // A group of -1 leaves the folder's group as it is.
    QCOMPARE(chown(name.constData(), owner, static_cast<gid_t>(-1)), 0);
    // chmod() is not subject to the umask, as a mode given when making the folder would be, so the
    // folder gets exactly the row's mode.
    QCOMPARE(chmod(name.constData(), static_cast<mode_t>(mode)), 0);
    // The reason starts with the folder's path; an empty text means protected.
    QCOMPARE(SharedFolder::whyNotProtected(folder), why.isEmpty() ? QString() : folder + why);
}

void TestUpdateJournal::ownCopyOutlivesTheSharedRecord()
{
    // The shared folder belongs to another user, who removes this user's record there: the copy
    // kept where only this user can remove it still tells the next run.
    if (geteuid() != 0)
        QSKIP("only root can give a folder to another user");
    // Giving the folder away makes it unprotected, which is what makes open() keep a second copy
    // in the user's own folder.
    QCOMPARE(chown(QFile::encodeName(sandbox->folder()).constData(), 65534, static_cast<gid_t>(-1)), 0);
    UpdateJournal journal;
    QVERIFY(!journal.whyNotProtected().isEmpty());
    QString error;
    QVERIFY2(journal.open(record(), &error), qPrintable(error));
    QCOMPARE(sandbox->records().size(), 1);
    // Both copies have the same file name, by which they can be told to be one record.
    QCOMPARE(QDir(sandbox->ownFolder()).entryList({"unfinished-*.txt"}, QDir::Files), sandbox->records());
    // Plays the other user. The copy in the own folder is now the only trace of the update.
    QVERIFY(QFile::remove(sandbox->folder() + QLatin1Char('/') + sandbox->records().constFirst()));
    QCOMPARE(UpdateJournal().find(kModel, kCrc), UpdateJournal::Finding::ThisData);
    QCOMPARE(UpdateJournal().openRecordCount(), 1);
    // After "Completed!" the copy goes too.
    QCOMPARE(journal.close(&error), UpdateJournal::Closing::Removed);
    QCOMPARE(QDir(sandbox->ownFolder()).entryList({"unfinished-*.txt"}, QDir::Files), QStringList());
    QCOMPARE(UpdateJournal().find(kModel, kCrc), UpdateJournal::Finding::None);
}

void TestUpdateJournal::ownCopyCannotBeWritten()
{
    // Where only the shared record could be written, another user could remove it: the record does
    // not count as kept, and the run says so, as for any record that cannot be written.
    if (geteuid() != 0)
        QSKIP("only root can give a folder to another user");
    QCOMPARE(chown(QFile::encodeName(sandbox->folder()).constData(), 65534, static_cast<gid_t>(-1)), 0);
    const QString ownFolder = sandbox->ownFolder();
    QVERIFY(QDir(ownFolder).removeRecursively());
    // With a plain file under its name the own folder cannot be created, so the second copy fails
    // even for root, whom permissions would not stop.
    QVERIFY(QFile(ownFolder).open(QIODevice::WriteOnly)); // a file where the folder would be
    UpdateJournal journal;
    QString error;
    QVERIFY(!journal.open(record(), &error));
    // The message has to carry both halves: why the own copy failed, and why the shared record
    // alone is not enough.
    QVERIFY2(error.contains(QStringLiteral(" is not a folder of its own")) &&
                 error.contains(QStringLiteral("belongs to another user")),
             qPrintable(error));
    QCOMPARE(sandbox->records().size(), 1); // written all the same, for every other run to read
    QVERIFY(QFile::remove(ownFolder));
}

void TestUpdateJournal::forgetAll()
{
    // Every open record goes, wherever it is kept and whatever it holds; a finished mark is no
    // record and stays.
    QVERIFY(sandbox->plant(record().format(), QStringLiteral("unfinished-a.txt")));
    QVERIFY(sandbox->plant(otherData(), QStringLiteral("unfinished-b.txt")));
    QVERIFY(sandbox->plant("damaged", QStringLiteral("unfinished-c.txt")));
    QVERIFY(sandbox->plant(JournalRecord::finishedMark(), QStringLiteral("unfinished-d.txt")));
    {
        // A copy of unfinished-a.txt under the same name, as open() leaves it when the shared
        // folder is not protected.
        QFile copy(sandbox->ownFolder() + QStringLiteral("/unfinished-a.txt"));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write(record().format());
    }
    UpdateJournal journal;
    // Four open files but three records: a, b and c, with the two files named unfinished-a.txt
    // counted once. The finished mark d does not count.
    QCOMPARE(journal.openRecordCount(), 3);
    // One entry for each file removed, so the record kept in two places comes back twice, unlike
    // in the count above.
    const std::vector<UpdateJournal::Forgotten> forgotten = journal.forgetAll();
    QStringList removed;
    for (const UpdateJournal::Forgotten& each : forgotten) {
        QVERIFY2(each.removed, qPrintable(each.error));
        // Only the file name is compared, since the folders differ from run to run.
        removed << QFileInfo(each.location).fileName() + QLatin1Char(' ') + each.summary;
    }
    // Sorted so that the check does not depend on the order in which folders and files are gone
    // through.
    removed.sort();
    // The summary gives local time with English month names. Building the expected text the same
    // way lets the test pass in any time zone and under any system language.
    const QString started =
        QLocale::c().toString(record().started.toLocalTime(), QStringLiteral("d MMM yyyy hh:mm"));
    QCOMPARE(removed, (QStringList{"unfinished-a.txt VQ44 MAIN V1.50, started " + started,
                                   "unfinished-a.txt VQ44 MAIN V1.50, started " + started,
                                   "unfinished-b.txt VQ44 MAIN V1.50, started " + started,
                                   "unfinished-c.txt cannot be read as a record"}));
    QCOMPARE(sandbox->records(), QStringList{"unfinished-d.txt"});
    QCOMPARE(journal.openRecordCount(), 0);
    QCOMPARE(journal.find(kModel, kCrc), UpdateJournal::Finding::None);
}

#else

namespace {

// The access list of a security descriptor: protected or not, and each entry as "flags:mask:SID".
QStringList entriesOf(PSECURITY_DESCRIPTOR descriptor, bool* isProtected)
{
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    QStringList entries;
    // On a failure the list comes back empty and isProtected keeps the caller's value, so callers
    // set it to false first. An absent or null list is treated the same: it would grant everyone
    // everything, and has no entries to compare.
    if (!GetSecurityDescriptorControl(descriptor, &control, &revision) ||
        !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr)
        return entries;
    *isProtected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            return QStringList();
        // Every kind of entry begins with the same header, so its type can be read through this
        // cast; the mask and SID are used only once the type is known to be "allowed".
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        LPWSTR sid = nullptr;
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
            !ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &sid))
            return QStringList();
        // Flags in decimal, mask in hexadecimal without a prefix. SYSTEM's full control, passed on
        // to files and folders (1 + 2), reads "3:1f01ff:S-1-5-18".
        entries << QStringLiteral("%1:%2:%3")
                       .arg(allowed->Header.AceFlags)
                       .arg(allowed->Mask, 0, 16)
                       .arg(QString::fromWCharArray(sid));
        // ConvertSidToStringSidW allocates the text, and the caller has to free it with LocalFree.
        LocalFree(sid);
    }
    return entries;
}

} // namespace

void TestUpdateJournal::sharedFolderAccessList()
{
    // Nothing inherited from above. SYSTEM and Administrators: full control of the folder and all in
    // it. Authenticated Users: list the folder and add files to it, read every file. A file's
    // creator: modify (read, write, run, delete) that file alone.
    const QString everything = QString::number(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    // 1 + 8 = 9: inherited by the files made in the folder, with no effect on the folder itself.
    const QString filesOnly = QString::number(OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE);
    const QString modify =
        QString::number(FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE, 16);
    const QString full = QString::number(FILE_ALL_ACCESS, 16);
    // Comes to 1200ab. FILE_DELETE_CHILD is left out on purpose of the rule above: with it, any
    // user could delete the others' records through the folder.
    const QString listAndAdd =
        QString::number(FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_READ_EA | FILE_TRAVERSE |
                            FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                        16);
    const QString read = QString::number(FILE_GENERIC_READ, 16);
    // The comparison is by position, so the order of the entries counts as well. S-1-3-0 stands
    // for the creator: Windows puts the SID of whoever makes a file in its place when the file
    // inherits the entry.
    const QStringList expected{everything + ':' + full + ":S-1-5-18",
                               everything + ':' + full + ":S-1-5-32-544", "0:" + listAndAdd + ":S-1-5-11",
                               filesOnly + ':' + read + ":S-1-5-11", filesOnly + ':' + modify + ":S-1-3-0"};
    PSECURITY_DESCRIPTOR built = nullptr;
    QVERIFY(ConvertStringSecurityDescriptorToSecurityDescriptorW(SharedFolder::folderAccessList(),
                                                                 SDDL_REVISION_1, &built, nullptr));
    bool isProtected = false;
    QCOMPARE(entriesOf(built, &isProtected), expected);
    QVERIFY(isProtected);
    LocalFree(built);

    // The folder made with it. Wine keeps no access lists on files: there only the folder is
    // checked.
    const QString folder = sandbox->folder() + QStringLiteral("/VQ-N Firmware Updater");
    QString error;
    QVERIFY2(SharedFolder::ensure(folder, &error), qPrintable(error));
    QCOMPARE(SharedFolder::stateOf(folder), SharedFolder::State::Folder);
    // Wine's ntdll exports this function and that of Windows does not, which tells the two apart
    // at run time.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr)
        return;
    PSECURITY_DESCRIPTOR kept = nullptr;
    const std::wstring path = QDir::toNativeSeparators(folder).toStdWString();
    QCOMPARE(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                   nullptr, nullptr, &kept),
             DWORD(ERROR_SUCCESS));
    // Still true from the first list; without the reset, a failed read could pass for a protected
    // folder.
    isProtected = false;
    QCOMPARE(entriesOf(kept, &isProtected), expected);
    QVERIFY(isProtected);
    LocalFree(kept);
}

#endif

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestUpdateJournal)
#include "tst_updatejournal.moc"
