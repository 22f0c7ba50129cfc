/*
 * Checks how runForScript() turns exceptions into results. Probe throws a different kind of
 * exception for each name it is given; a script calls it through a QJSEngine and reports what it
 * caught, and that report is compared with a table. Probe also keeps what runForScript() returned
 * to C++, since a script that catches an error gets no return value. A last test calls Probe with
 * no engine at all.
 */
#include "script_call.h"

#include "title_error.h"

#include <QJSEngine>
#include <QObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

namespace cutbridge {
namespace {

// A script-callable object whose operation fails in the way named by its argument.
class Probe : public QObject {
    Q_OBJECT
public:
    // Starts non-empty, so that an empty value proves runForScript() returned one.
    QString lastResult = QStringLiteral("not called");

    // A name that matches no case, such as "none", reaches the normal result.
    Q_INVOKABLE QString run(const QString& failure) {
        lastResult = runForScript(this, [&]() -> QString {
            if (failure == QLatin1String("title")) {
                throw TitleError("Compression failed.");
            }
            if (failure == QLatin1String("memory")) {
                throw std::bad_alloc();
            }
            if (failure == QLatin1String("other")) {
                throw std::runtime_error("unexpected");
            }
            if (failure == QLatin1String("non-standard")) {
                // An int is not a std::exception, so a handler for that type alone would miss it.
                throw 42;
            }
            return QStringLiteral("title data");
        });
        return lastResult;
    }
};

struct FailureCase {
    const char* failure;
    const char* scriptSees;
};

// Test names carry the failure; gtest would print the bytes of the case otherwise.
void PrintTo(const FailureCase& row, std::ostream* out) {
    *out << row.failure;
}

class ScriptCall : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ScriptCall, FailureBecomesACatchableScriptErrorAndAnEmptyResult) {
    QJSEngine engine;
    Probe* probe = new Probe; // owned by the engine from here on
    engine.globalObject().setProperty(QStringLiteral("probe"), engine.newQObject(probe));
    // The instanceof test tells a real Error object from some other thrown value, and the prefix
    // carries the answer into the compared text.
    const QJSValue seen = engine.evaluate(
        QStringLiteral(
            "(function() { try { return 'returned ' + probe.run('%1'); }"
            " catch (e) { return (e instanceof Error ? 'Error: ' : 'thrown: ') + e.message; } })()")
            .arg(QString::fromLatin1(GetParam().failure)));
    EXPECT_EQ(seen.toString().toStdString(), GetParam().scriptSees);
    if (std::string(GetParam().failure) != "none") {
        EXPECT_TRUE(probe->lastResult.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, ScriptCall,
                         ::testing::Values(FailureCase{"none", "returned title data"},
                                           FailureCase{"title", "Error: Compression failed."},
                                           FailureCase{"memory", "Error: Out of memory."},
                                           FailureCase{"other", "Error: The title could not be made."},
                                           FailureCase{"non-standard",
                                                       "Error: The title could not be made."}),
                         [](const ::testing::TestParamInfo<FailureCase>& row) {
                             std::string name = row.param.failure;
                             // Test names may hold no hyphen, so "non-standard" becomes
                             // "nonstandard".
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

TEST(ScriptCall, WithoutAnEngineOnlyTheResultIsEmpty) {
    Probe probe;
    // This Probe was never handed to an engine, so there is no script to raise an error in and the
    // exception must end as an empty string.
    EXPECT_TRUE(probe.run(QStringLiteral("title")).isEmpty());
    EXPECT_EQ(probe.run(QStringLiteral("none")), QStringLiteral("title data"));
}

} // namespace
} // namespace cutbridge

#include "script_call_test.moc"
