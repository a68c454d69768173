// Whole files read from paths the application did not make: what is read, what is refused and
// what is too large, and that a file reading longer than it measured is still read whole.
#include "device/regularfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using quorvex::FileContents;
using quorvex::FileOwner;
using quorvex::readWholeRegularFile;

class TestRegularFile : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(dir.isValid()); }

    // A regular file up to the bound is read whole; one byte more and it is too large, with the
    // size it measured.
    void bySize_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("tooLarge");
        QTest::newRow("empty") << 0 << false;
        QTest::newRow("under the bound") << 7 << false;
        QTest::newRow("at the bound") << 16 << false;
        QTest::newRow("one byte over the bound") << 17 << true;
    }
    void bySize()
    {
        QFETCH(int, size);
        QFETCH(bool, tooLarge);
        const QByteArray bytes(size, 'q');
        const QString path = dir.filePath(QStringLiteral("file"));
        QVERIFY(write(path, bytes));
        const FileContents contents = readWholeRegularFile(path, 16);
        QCOMPARE(contents.tooLarge, tooLarge);
        QCOMPARE(contents.bytes.has_value(), !tooLarge);
        if (!tooLarge)
            QCOMPARE(*contents.bytes, bytes);
        QCOMPARE(contents.size, qint64(size));
        QVERIFY(!contents.absent);
        QVERIFY(contents.refusal.isEmpty());
        QCOMPARE(contents.readError, 0);
    }

    // Nothing there is told apart from something refused; what is not a regular file is refused
    // before a byte is read (a FIFO without a writer at once).
    void notRead_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("nothing") << "absent" << "";
        QTest::newRow("nothing in a missing folder") << "missing folder" << "";
        QTest::newRow("a directory") << "directory" << "a directory";
        QTest::newRow("a FIFO") << "fifo" << "a FIFO";
        QTest::newRow("a link to a regular file") << "link" << "a symbolic link";
    }
    void notRead()
    {
        QFETCH(QString, kind);
        QFETCH(QString, refusal);
        QString path = dir.filePath(kind);
        if (kind == QLatin1String("missing folder"))
            path = dir.filePath(QStringLiteral("no folder/place"));
        else if (kind == QLatin1String("directory"))
            QVERIFY(QDir().mkdir(path));
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == QLatin1String("link")) {
            const QString target = dir.filePath(QStringLiteral("target"));
            QVERIFY(write(target, "held"));
            QVERIFY(QFile::link(target, path));
        }
        const FileContents contents = readWholeRegularFile(path, 1024);
        QVERIFY(!contents.bytes);
        QCOMPARE(contents.absent, refusal.isEmpty());
        QCOMPARE(contents.refusal, refusal);
        QVERIFY(!contents.tooLarge);
    }

    // Where the user keeps a file as a link, the link is followed and what it names decides: a
    // regular file is read (within the same bound), anything else is refused as a link to it;
    // a file of the user's own secrets never follows one.
    void throughALink_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("owner");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<bool>("tooLarge");
        QTest::newRow("a regular file") << "file" << int(FileOwner::Anyone) << "" << false;
        QTest::newRow("a regular file over the bound") << "large" << int(FileOwner::Anyone) << "" << true;
        QTest::newRow("a FIFO") << "fifo" << int(FileOwner::Anyone) << "a symbolic link to a FIFO" << false;
        QTest::newRow("a directory") << "directory" << int(FileOwner::Anyone) << "a symbolic link to a directory" << false;
        QTest::newRow("nothing") << "nothing" << int(FileOwner::Anyone) << "a symbolic link to nothing" << false;
        QTest::newRow("secrets, a regular file") << "file" << int(FileOwner::User) << "a symbolic link" << false;
    }
    void throughALink()
    {
        QFETCH(QString, target);
        QFETCH(int, owner);
        QFETCH(QString, refusal);
        QFETCH(bool, tooLarge);
        const QString row = QString::fromLatin1(QTest::currentDataTag());
        const QString named = dir.filePath(QStringLiteral("named ") + row);
        if (target == QLatin1String("file"))
            QVERIFY(write(named, "held"));
        else if (target == QLatin1String("large"))
            QVERIFY(write(named, QByteArray(2048, 'l')));
        else if (target == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(named).constData(), 0600), 0);
        else if (target == QLatin1String("directory"))
            QVERIFY(QDir().mkdir(named));
        const QString path = dir.filePath(QStringLiteral("link ") + row);
        QVERIFY(QFile::link(named, path));

        const FileContents contents = readWholeRegularFile(path, 1024, FileOwner(owner), quorvex::Links::Follow);
        QCOMPARE(contents.refusal, refusal);
        QCOMPARE(contents.tooLarge, tooLarge);
        QVERIFY(!contents.absent);
        QCOMPARE(contents.bytes.has_value(), refusal.isEmpty() && !tooLarge);
        if (contents.bytes)
            QCOMPARE(*contents.bytes, QByteArray("held"));
    }

    // A file that reads longer than it measured (a kernel file measures 0) is read to its end,
    // and still stops one byte past the bound.
    void longerThanMeasured()
    {
        const QString path = QStringLiteral("/proc/self/status");
        const FileContents whole = readWholeRegularFile(path, 1 << 20);
        QVERIFY(whole.bytes);
        QCOMPARE(whole.size, qint64(0));
        QVERIFY(whole.bytes->startsWith("Name:"));
        QVERIFY(whole.bytes->contains("\nPid:"));

        const FileContents bounded = readWholeRegularFile(path, 8);
        QVERIFY(!bounded.bytes);
        QVERIFY(bounded.tooLarge);
        QCOMPARE(bounded.size, qint64(0));
    }

    // A file of the user's own that others may read is narrowed to 0600 and read.
    void ownFileIsNarrowed()
    {
        const QString path = dir.filePath(QStringLiteral("secrets"));
        QVERIFY(write(path, "{}"));
        const QByteArray native = QFile::encodeName(path);
        QCOMPARE(::chmod(native.constData(), 0644), 0);
        const FileContents contents = readWholeRegularFile(path, 1024, FileOwner::User);
        QVERIFY(contents.bytes);
        QCOMPARE(*contents.bytes, QByteArray("{}"));
        struct stat status {};
        QCOMPARE(::stat(native.constData(), &status), 0);
        QCOMPARE(status.st_mode & 0777, mode_t(0600));
    }

private:
    static bool write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }

    QTemporaryDir dir;
};

QTEST_GUILESS_MAIN(TestRegularFile)
#include "tst_regularfile.moc"
