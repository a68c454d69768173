// Runs every test class of the device tests, or one child-process entry point.
// QUORVEX_TEST_CLASS=<class> runs one class only (with the usual Qt Test arguments).
#include "testregistry.h"

#include <QCoreApplication>
#include <QTest>

#include <cstring>
#include <memory>

namespace quorvex::test {

std::map<std::string, TestFactory>& testClasses()
{
    static std::map<std::string, TestFactory> classes;
    return classes;
}

std::map<std::string, ChildMain>& childModes()
{
    static std::map<std::string, ChildMain> modes;
    return modes;
}

} // namespace quorvex::test

int main(int argc, char** argv)
{
    using namespace quorvex::test;
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        auto it = childModes().find(argv[2]);
        if (it == childModes().end())
            return 127;
        QStringList args;
        for (int i = 3; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        return it->second(args);
    }

    QCoreApplication app(argc, argv);
    const QByteArray only = qgetenv("QUORVEX_TEST_CLASS");
    int failed = 0;
    for (const auto& [name, make] : testClasses()) {
        if (!only.isEmpty() && only != name.c_str())
            continue;
        std::unique_ptr<QObject> test(make());
        if (QTest::qExec(test.get(), argc, argv) != 0)
            ++failed;
    }
    return failed ? 1 : 0;
}
