#pragma once
// The test classes of this executable and the child-process entry points some of them re-run
// the executable with ("--child <name> [args...]").
#include <QObject>
#include <QStringList>

#include <map>
#include <string>

namespace quorvex::test {

using TestFactory = QObject* (*)();
using ChildMain = int (*)(const QStringList& args);

std::map<std::string, TestFactory>& testClasses();
std::map<std::string, ChildMain>& childModes();

struct RegisterTestClass {
    RegisterTestClass(const char* name, TestFactory factory) { testClasses()[name] = factory; }
};
struct RegisterChildMode {
    RegisterChildMode(const char* name, ChildMain main) { childModes()[name] = main; }
};

} // namespace quorvex::test

#define QUORVEX_TEST_CLASS(Class) \
    static const quorvex::test::RegisterTestClass registered##Class(#Class, []() -> QObject* { return new Class; })
#define QUORVEX_CHILD_MODE(name, function) \
    static const quorvex::test::RegisterChildMode registeredChild##function(name, function)
