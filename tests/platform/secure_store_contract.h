#pragma once

#include <QTest>

#include "app/platform/secure_store.h"
#include "tests/support/coro_wait.h"

// What every keychain-backed store must do, whichever way it reaches the keychain.
struct SecureStoreContract {
    // Values kept exactly: the test's _data function adds these rows.
    static void valueRows() {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << QStringLiteral("true");
        QTest::newRow("unicode") << QStringLiteral("Grüße, Zoë — 你好 👋🏽");
        QTest::newRow("json") << QStringLiteral(R"({"mode-1":"control+option+k","ä":"\"quoted\""})");
        QTest::newRow("empty") << QString(QLatin1String(""));
        QTest::newRow("long") << QString(20000, QLatin1Char('x'));
    }

    // `value` written through `writer` is what `reader` reads.
    static void writesAndReadsBack(SecureStore& writer, SecureStore& reader, const QString& key,
                                   const QString& value) {
        auto written = testing::run(writer.write(key, value));
        QVERIFY2(written.value, qPrintable(written.failureText));
        auto read = testing::run(reader.read(key));
        QVERIFY2(read.value, qPrintable(read.failureText));
        QVERIFY(read.value->has_value());
        QCOMPARE(read.value->value(), value);
    }

    // A read started ahead answers the next read of its key; a write or remove
    // made after it (through this store) is what later reads see. `other` is a
    // second store on the same items.
    static void readAheadAnswersTheNextReadUnlessChangedMeanwhile(SecureStore& store, SecureStore& other,
                                                                  const QString& key) {
        const QString gone = key + QStringLiteral("_gone");
        QVERIFY(testing::run(store.write(key, QStringLiteral("before"))).value);
        QVERIFY(testing::run(store.write(gone, QStringLiteral("before"))).value);

        store.readAhead({key, gone});
        QCOMPARE(testing::run(store.read(key)).value->value_or(QString()), QStringLiteral("before"));
        QVERIFY(testing::run(store.remove(gone)).value);
        QVERIFY(!testing::run(store.read(gone)).value->has_value());

        store.readAhead({key});
        QVERIFY(testing::run(store.write(key, QStringLiteral("after"))).value);
        QCOMPARE(testing::run(store.read(key)).value->value_or(QString()), QStringLiteral("after"));
        // Taken once: the next read asks the keychain again.
        QVERIFY(testing::run(other.write(key, QStringLiteral("elsewhere"))).value);
        QCOMPARE(testing::run(store.read(key)).value->value_or(QString()), QStringLiteral("elsewhere"));
        QVERIFY(testing::run(store.remove(key)).value);
    }
};
