// Runs the form's test classes in one process: one QApplication, one X connection.
// Test function names given on the command line go to the class that has them.
#include <QApplication>
#include <QMetaMethod>
#include <QTest>

#include <cstring>

#include "tst_formwidgets.h"
#include "tst_mainwindowform.h"

namespace {

bool hasFunction(const QObject& test, const char* arg)
{
    const QByteArray name = QByteArray(arg).split(':').first();
    const QMetaObject* meta = test.metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        if (meta->method(i).name() == name)
            return true;
    return false;
}

int run(QObject& test, int argc, char** argv)
{
    QList<char*> args{argv[0]};
    bool namedAny = false;
    bool namedOurs = false;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') {
            args << argv[i];
            // options with a value
            if ((!std::strcmp(argv[i], "-o") || !std::strcmp(argv[i], "-maxwarnings")) && i + 1 < argc)
                args << argv[++i];
            continue;
        }
        namedAny = true;
        if (hasFunction(test, argv[i])) {
            namedOurs = true;
            args << argv[i];
        }
    }
    if (namedAny && !namedOurs)
        return 0;
    return QTest::qExec(&test, int(args.size()), args.data());
}

} // namespace

int main(int argc, char** argv)
{
    // The pictures live in a static library: register them explicitly.
    Q_INIT_RESOURCE(resources);
    QApplication app(argc, argv);
    int failed = 0;
    {
        FormWidgetsTest t;
        failed += run(t, argc, argv);
    }
    {
        MainWindowFormTest t;
        failed += run(t, argc, argv);
    }
    return failed == 0 ? 0 : 1;
}
