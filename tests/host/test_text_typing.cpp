#include <QSignalSpy>
#include <QTest>

#include "host/platform/fake/fake_platform.h"
#include "host/text_typing.h"

using host::TypingStep;

namespace {
// Steps as text: characters as they are, each Return as "⏎", separated by "|".
QString describe(const QList<TypingStep>& steps) {
    QStringList out;
    for (const TypingStep& step : steps) out << (step.isReturn ? QStringLiteral("⏎") : step.text);
    return out.join('|');
}
}  // namespace

class TestTextTyping : public QObject {
    Q_OBJECT
private slots:
    void steps_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("word and trailing LF") << "word\n"
                                              << "w|o|r|d";
        QTest::newRow("lone LF") << "\n"
                                 << "";
        QTest::newRow("trailing CRLF, CR and LF mixed") << "ab\r\n\n\r"
                                                        << "a|b";
        QTest::newRow("LF between letters") << "a\nb"
                                            << "a|⏎|b";
        QTest::newRow("CRLF is one Return") << "a\r\nb"
                                            << "a|⏎|b";
        QTest::newRow("CR is one Return") << "a\rb"
                                          << "a|⏎|b";
        QTest::newRow("empty lines inside kept") << "a\n\nb"
                                                 << "a|⏎|⏎|b";
        QTest::newRow("leading break kept") << "\na"
                                            << "⏎|a";
        QTest::newRow("family emoji is one character")
            << QString::fromUtf8("👨‍👩‍👧x") << QString::fromUtf8("👨‍👩‍👧|x");
        QTest::newRow("combining mark stays with its letter")
            << QString::fromUtf8("e\u0301!") << QString::fromUtf8("e\u0301|!");
        QTest::newRow("flag and CJK") << QString::fromUtf8("🇩🇪日本") << QString::fromUtf8("🇩🇪|日|本");
    }

    void steps() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(describe(host::typingSteps(text)), expected);
    }

    void incremental_data() {
        QTest::addColumn<QString>("oldText");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<QString>("typed");
        QTest::newRow("extension") << "Hello"
                                   << "Hello world"
                                   << " world";
        QTest::newRow("not an extension") << "Hello"
                                          << "Help me"
                                          << "";
        QTest::newRow("equal") << "Hello"
                               << "Hello"
                               << "";
        QTest::newRow("empty old") << ""
                                   << "All of it\n\n"
                                   << "All of it";
        QTest::newRow("emoji counted as one character")
            << QString::fromUtf8("a👍") << QString::fromUtf8("a👍 b") << " b";
        QTest::newRow("addition with inner line break") << "a"
                                                        << "a\nb\n"
                                                        << "\nb";
    }

    void incremental() {
        QFETCH(QString, oldText);
        QFETCH(QString, newText);
        QFETCH(QString, typed);
        host::FakePlatform fake;
        host::TextInjection injection(&fake, &fake, &fake);
        bool done = false;
        injection.injectIncremental(oldText, newText, [&] { done = true; });
        QTRY_VERIFY(done);
        QCOMPARE(describe(fake.typedBatches.value(0)), describe(host::typingSteps(typed)));
    }

    void typingWaitsForHeldModifiers() {
        host::FakePlatform fake;
        host::TextInjection injection(&fake, &fake, &fake);
        fake.held = host::modifier::control | host::modifier::option;
        bool firstDone = false;
        injection.typeText("ab", [&] { firstDone = true; });
        injection.pasteText("cd");
        QTest::qWait(150);
        QVERIFY(!firstDone);
        QVERIFY(fake.keystrokes.isEmpty());
        QCOMPARE(fake.clipboardText, QString("cd"));  // the clipboard does not wait
        fake.held = 0;
        QTRY_VERIFY(firstDone);
        QTRY_COMPARE(fake.keystrokes, (QStringList{"a", "b", "⌘V"}));
        QCOMPARE(fake.modifierLifts, 0);
    }

    void waitForModifiersIsBounded() {
        host::FakePlatform fake;
        host::TextInjection injection(&fake, &fake, &fake);
        injection.modifierWaitMs = 100;
        fake.held = host::modifier::shift;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("modifier keys still held after 100 ms"));
        bool done = false;
        injection.typeText("x", [&] { done = true; });
        QTRY_VERIFY(done);
        QCOMPARE(fake.modifierLifts, 1);
        QCOMPARE(fake.keystrokes, QStringList{"x"});
    }

    void enterIsTwoReturnsLater() {
        host::FakePlatform fake;
        host::TextInjection injection(&fake, &fake, &fake);
        QSignalSpy idle(&injection, &host::TextInjection::idle);
        injection.injectEnter();
        QVERIFY(fake.keystrokes.isEmpty());
        QVERIFY(idle.wait(1000));
        QCOMPARE(fake.keystrokes, (QStringList{"⏎", "⏎"}));
    }
};

QTEST_GUILESS_MAIN(TestTextTyping)
#include "test_text_typing.moc"
