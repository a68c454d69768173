// What an update of a view fed by a peer costs once the view holds its whole history. The
// Terminal tab's view (a QTextEdit, shown) takes each console tick as the window does: the
// received text inserted at its cursor, the cursor moved to the end, then the events the
// insertion caused (layout, painting). Two feeds:
//   (a) a UART console with no line ends: 50 characters per tick;
//   (b) an SSH shell flooding lines: as much as one read of the shell brings, in 80-character
//       lines, per tick.
// Ours: ticks into a view already at its bound; baseline: the same ticks into an empty view,
// measured in the same rounds. A cost that follows the history shows as a ratio far above 1.
// Prints the longest single tick at full history (aim: under 50 ms), and, as a further figure,
// how long the "Csv" tab takes to load a table of its largest size (4096 rows). Last line:
// "ratio <x>", the larger ratio of the two feeds.
//
// Run from a Release build under a display: xvfb-run -a build-release/bench/views/bench_views
#include "benchstats.h"

#include "device/sshshell.h"
#include "tools/csvregister.h"
#include "tools/terminal.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kRounds = 9;
constexpr int kTurns = 2;

struct Feed {
    const char* name;
    QString tick;
    int ticksPerRun;
};

// One console tick, as the window's: insert at the cursor, cursor to the end, then the events.
void tick(QTextEdit& view, const QString& text)
{
    QTextCursor cursor = view.textCursor();
    Terminal::insertBounded(cursor, text);
    cursor.movePosition(QTextCursor::End);
    view.setTextCursor(cursor);
    QCoreApplication::processEvents();
}

void fillToTheBound(QTextEdit& view, const Feed& feed)
{
    while (view.document()->characterCount() + feed.tick.size() <= Terminal::kViewMaxChars
           && view.document()->blockCount() < Terminal::kViewMaxLines)
        tick(view, feed.tick.size() >= 1024 ? feed.tick : feed.tick.repeated(64 * 1024 / feed.tick.size()));
    // A few ticks more: the view drops its oldest lines from here on.
    for (int i = 0; i < 100; ++i)
        tick(view, feed.tick);
}

double loadLargestTable()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("largest.csv"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    file.write("Protocol;Device;Register;Address\n");
    for (int row = 0; row < CSVRegister::kMaxRows; ++row)
        file.write(QStringLiteral("\"SPI;FPGA_STATUS;REGISTER_%1;%2\n").arg(row).arg(row % 256, 2, 16, QLatin1Char('0')).toUtf8());
    file.close();
    CSVRegister table;
    table.resize(1000, 700);
    table.show();
    QCoreApplication::processEvents();
    table.setFileChooser([&] { return path; });
    const double start = quorvex::bench::wallSeconds();
    table.openCsvFile();
    QCoreApplication::processEvents();
    const double seconds = quorvex::bench::wallSeconds() - start;
    return table.rows().size() == CSVRegister::kMaxRows ? seconds : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    quorvex::bench::reportPinning(quorvex::bench::pinToOneCore());

    QString lines;
    for (int i = 0; lines.size() < SshShell::kMaxReadBytes - 81; ++i)
        lines += QStringLiteral("flood line %1 ").arg(i, 8, 10, QLatin1Char('0')).leftJustified(79, QLatin1Char('.')) + QLatin1Char('\r');
    const Feed feeds[] = {
        {"no line ends, 50 characters per tick", QString(50, QLatin1Char('x')), 200},
        {"lines, one shell read per tick", lines, 5},
    };

    double worstRatio = 0;
    for (const Feed& feed : feeds) {
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* full = new QTextEdit(&window);
        auto* empty = new QTextEdit(&window);
        layout->addWidget(full);
        layout->addWidget(empty);
        window.resize(1600, 700);
        window.show();
        QCoreApplication::processEvents();
        fillToTheBound(*full, feed);

        double longest = 0;
        auto run = [&](QTextEdit& view, bool fresh) {
            if (fresh) {
                view.clear();
                QCoreApplication::processEvents();
            }
            double total = 0;
            for (int i = 0; i < feed.ticksPerRun; ++i) {
                const double start = quorvex::bench::wallSeconds();
                tick(view, feed.tick);
                const double took = quorvex::bench::wallSeconds() - start;
                total += took;
                if (!fresh)
                    longest = std::max(longest, took);
            }
            return total / feed.ticksPerRun;
        };
        const auto result = quorvex::bench::compareInRounds(
            feed.name, kRounds, kTurns, [&] { return run(*full, false); }, [&] { return run(*empty, true); }, "ms per tick", 1e3);
        if (!result)
            return 1;
        std::printf("%s: view at %d lines, %d characters; longest tick at full history %.2f ms\n", feed.name,
                    full->document()->blockCount(), full->document()->characterCount(), longest * 1e3);
        worstRatio = std::max(worstRatio, result->ratio);
    }

    const double load = loadLargestTable();
    if (load < 0) {
        std::fprintf(stderr, "the largest register table did not load\n");
        return 1;
    }
    std::printf("Csv tab: a table of %d rows loaded in %.2f s\n", CSVRegister::kMaxRows, load);
    quorvex::bench::printRatio(worstRatio);
    return 0;
}
