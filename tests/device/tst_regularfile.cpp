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
