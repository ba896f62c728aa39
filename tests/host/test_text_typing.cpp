/*
 * Tests the splitting of text into typing steps and the job queue of host::TextInjection, run
 * against host::FakePlatform, which records keystrokes, clipboard, focus and held modifiers
 * instead of touching a desktop. The queue tests rely on jobs running in call order, waiting while
 * any modifier is held, falling back to paste when typing fails, and checking the target window's
 * focus at keystroke time rather than at call time. Delays are set to a few milliseconds so the
 * waits stay short. Every expected list of steps is compared as a string built by describe().
 */
#include <QSignalSpy>
#include <QTest>

#include "host/platform/fake/fake_platform.h"
#include "host/text_typing.h"

using host::TypingStep;

namespace {
// Steps as text: characters as they are, each Return as "⏎", separated by "|".
QString describe(const QList<TypingStep>& steps) {
    // Joining with "|" turns an empty list into "", so a row expecting nothing to be typed writes
    // just "".
    QStringList out;
    for (const TypingStep& step : steps) out << (step.isReturn ? QStringLiteral("⏎") : step.text);
    return out.join('|');
}
}  // namespace

class TestTextTyping : public QObject {
    Q_OBJECT
private slots:
    // The rows fix the splitting rules: line breaks at the end are dropped whatever their mix,
    // while breaks at the start or inside are kept, one Return each. CRLF counts as a single
    // Return, and a grapheme cluster is one step, so "ab\r\n\n\r" gives "a|b" and "a\r\nb" gives
    // "a|⏎|b".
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

    // The typed column holds only what newText adds after oldText, and only when oldText is a
    // prefix of it; otherwise nothing is typed. The added part then goes through the same
    // splitting, so "All of it\n\n" loses its trailing breaks, while the leading break in "\nb" is
    // kept.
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
        // The fake serves as all three collaborators TextInjection takes.
        host::TextInjection injection(&fake, &fake, &fake);
        bool done = false;
        // Injection finishes asynchronously, so completion is awaited through the callback rather
        // than assumed on return.
        injection.injectIncremental(oldText, newText, [&] { done = true; });
        QTRY_VERIFY(done);
        // value(0) gives an empty list when no batch was typed, so the "not an extension" and
        // "equal" rows compare "" with the steps of "".
        QCOMPARE(describe(fake.typedBatches.value(0)), describe(host::typingSteps(typed)));
    }

    // The user holds the next dictation's hotkey while the previous text is due:
    // every job waits, past any time limit, in call order, and the user's keys are
    // never lifted (the fake marks a keystroke made with a modifier down with "!").
    void jobsWaitForHeldModifiersInCallOrder() {
        host::FakePlatform fake;
        host::TextInjection injection(&fake, &fake, &fake);
        injection.pasteDelayMs = 5;
        injection.returnDelayMs = 5;
        fake.clipboardText = "before";
        // Control and option held, as they would be while the hotkey is still down.
        fake.setModifiers(host::modifier::control | host::modifier::option);
        QStringList done;
        injection.typeText("ab", [&] { done << "typed"; });
        injection.pasteText("cd", false, {}, [&](host::PasteResult) { done << "pasted"; });
        injection.injectEnter({}, [&](bool) { done << "return"; });
        // Longer than any bound a wait used to have.
        QTest::qWait(1800);
        // After 1.8 s no job has finished, so the wait on held modifiers has no time limit.
        QVERIFY(done.isEmpty());
        QVERIFY(fake.keystrokes.isEmpty());
        // The held modifiers are still exactly those the user pressed: the queue never releases
        // them itself.
        QCOMPARE(fake.held, host::modifier::control | host::modifier::option);
        // The paste's text goes up only when its turn comes.
        QCOMPARE(fake.clipboardText, QString("before"));
        // Releasing one of the two keys is not enough, because any modifier still down keeps
        // holding the queue.
        fake.setModifiers(host::modifier::control);
        QTest::qWait(50);
        QVERIFY(fake.keystrokes.isEmpty());
        fake.setModifiers(0);
        QTRY_COMPARE(done, (QStringList{"typed", "pasted", "return"}));
        // No keystroke carries the "!" mark, so nothing was sent with a modifier down, and the
        // order matches the call order.
        QCOMPARE(fake.keystrokes, (QStringList{"a", "b", "⌘V", "⏎"}));
    }

    // A backend that cannot type (the compositor offers no virtual keyboard) gets
    // the text pasted instead, in its place among the jobs, into the window it
    // was meant for.
    void textThatCannotBeTypedIsPasted() {
        host::FakePlatform fake;
        host::TextInjection injection(&fake, &fake, &fake);
        injection.pasteDelayMs = 5;
        injection.returnDelayMs = 5;
        // Every typing attempt on the fake fails, which forces the fallback to pasting.
        fake.typingFails = true;
        fake.focus = "9";
        QStringList done;
        // One warning is expected for each of the two typing jobs.
        for (int i = 0; i < 2; ++i) QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no way to type"));
        injection.typeText("Spaß", [&] { done << "typed"; });
        injection.injectEnter({}, [&](bool) { done << "return"; });
        // The target "9" is the focused window, so the paste happens and the callback reports
        // true.
        injection.typeTextInto("日本", "9", [&](bool typed) { done << (typed ? "into" : "kept"); });
        QTRY_COMPARE(done, (QStringList{"typed", "return", "into"}));
        QCOMPARE(fake.keystrokes, (QStringList{"⌘V", "⏎", "⌘V"}));
        // Each fallback paste replaced the clipboard, so it ends with the text of the last job.
        QCOMPARE(fake.clipboardText, QString("日本"));
    }

    // A modifier pressed after the text went on the clipboard holds the keystroke back too.
    void pasteWaitsForAModifierPressedBeforeItsKeystroke() {
        host::FakePlatform fake;
        host::TextInjection injection(&fake, &fake, &fake);
        // The delay leaves time to press a modifier after the clipboard is taken but before the
        // keystroke is sent.
        injection.pasteDelayMs = 100;
        std::optional<host::PasteResult> result;
        injection.pasteText("cd", false, {}, [&](host::PasteResult r) { result = r; });
        // The clipboard is taken immediately on the call, and only the keystroke is delayed.
        QCOMPARE(fake.clipboardText, QString("cd"));
        fake.setModifiers(host::modifier::command);
        QTest::qWait(300);
        // Three times the paste delay has passed, yet command is still held, so no result has
        // arrived.
        QVERIFY(!result);
        fake.setModifiers(0);
        QTRY_VERIFY(result);
        QCOMPARE(*result, host::PasteResult::pasted);
        QCOMPARE(fake.keystrokes, QStringList{"⌘V"});
    }

    // Right after a hotkey was let go the paste shortcut waits; with no release
    // near, it goes on the next turn of the event loop.
    void pasteShortcutKeepsItsDistanceFromAHotkeyRelease() {
        host::FakePlatform fake;
        host::TextInjection released(&fake, &fake, &fake);
        // A noted hotkey release makes this injection wait out its paste delay before sending the
        // shortcut.
        released.pasteDelayMs = 2000;
        released.noteHotkeyReleased();
        std::optional<host::PasteResult> result;
        released.pasteText("cd", false, {}, [&](host::PasteResult r) { result = r; });
        QTest::qWait(200);
        QVERIFY(fake.keystrokes.isEmpty());
        // The timeout is well above the 2000 ms delay.
        QTRY_VERIFY_WITH_TIMEOUT(result, 10000);
        QCOMPARE(fake.keystrokes, QStringList{"⌘V"});

        // This injection has had no release noted, so even a 60000 ms delay is not applied and a
        // single turn of the event loop is enough.
        host::TextInjection later(&fake, &fake, &fake);
        later.pasteDelayMs = 60000;
        result.reset();
        later.pasteText("ef", false, {}, [&](host::PasteResult r) { result = r; });
        QCoreApplication::processEvents();
        QCOMPARE(fake.keystrokes, (QStringList{"⌘V", "⌘V"}));
        QCOMPARE(fake.clipboardText, QString("ef"));
    }

    void pasteOutcomes_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("focusAtKeystroke");
        QTest::addColumn<bool>("takeFails");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QStringList>("keys");
        // The result is carried through the data columns as an int and compared as one.
        const int pasted = int(host::PasteResult::pasted);
        const int focusChanged = int(host::PasteResult::focusChanged);
        const int failed = int(host::PasteResult::clipboardFailed);
        // With an empty target no focus check is made, so the paste goes to whatever window has
        // focus.
        QTest::newRow("no target") << ""
                                   << "9" << false << pasted << "text" << QStringList{"⌘V"};
        QTest::newRow("target still focused") << "9"
                                              << "9" << false << pasted << "text" << QStringList{"⌘V"};
        // The text stays on the clipboard for the user to paste where they meant.
        QTest::newRow("focus moved") << "9"
                                     << "10" << false << focusChanged << "text" << QStringList{};
        QTest::newRow("focus on nothing") << "9"
                                          << "" << false << focusChanged << "text" << QStringList{};
        // Ctrl+V would paste whatever the clipboard held before.
        QTest::newRow("clipboard not taken") << "9"
                                             << "9" << true << failed << "old" << QStringList{};
    }

    void pasteOutcomes() {
        QFETCH(QString, target);
        QFETCH(QString, focusAtKeystroke);
        QFETCH(bool, takeFails);
        QFETCH(int, result);
        QFETCH(QString, clipboard);
        QFETCH(QStringList, keys);
        host::FakePlatform fake;
        host::TextInjection injection(&fake, &fake, &fake);
        injection.pasteDelayMs = 5;
        fake.clipboardText = "old";
        fake.clipboardTakeFails = takeFails;
        fake.focus = target;
        std::optional<host::PasteResult> outcome;
        injection.pasteText("text", true, target, [&](host::PasteResult r) { outcome = r; });
        // Focus is changed after the call but before the delayed keystroke, which shows the target
        // is checked when the keystroke is sent.
        fake.focus = focusAtKeystroke;
        QTRY_VERIFY(outcome);
        QCOMPARE(int(*outcome), result);
        QCOMPARE(fake.clipboardText, clipboard);
        QCOMPARE(fake.keystrokes, keys);
        // Only a keystroke that went out announces a fetch.
        QCOMPARE(fake.pastesExpected, int(keys.size()));
    }

    // A copy puts the text on the clipboard after the jobs before it, and presses nothing.
    void copyTakesTheClipboardWithoutAKeystroke_data() {
        QTest::addColumn<bool>("takeFails");
        QTest::addColumn<QString>("clipboard");
        QTest::newRow("taken") << false << "copied";
        QTest::newRow("not taken") << true << "old";
    }

    void copyTakesTheClipboardWithoutAKeystroke() {
        QFETCH(bool, takeFails);
        QFETCH(QString, clipboard);
        host::FakePlatform fake;
        host::TextInjection injection(&fake, &fake, &fake);
        injection.pasteDelayMs = 5;
        fake.clipboardText = "old";
        fake.clipboardTakeFails = takeFails;
        QStringList done;
        // The typing job is queued first to show that the copy waits its turn.
        injection.typeText("ab", [&] { done << "typed"; });
        injection.copyText("copied", [&](bool owned) { done << (owned ? "owned" : "refused"); });
        QTRY_COMPARE(done.size(), 2);
        QCOMPARE(done, (QStringList{"typed", takeFails ? "refused" : "owned"}));
        QCOMPARE(fake.clipboardText, clipboard);
        // Without a keystroke, the fake expects no paste.
        QCOMPARE(fake.pastesExpected, 0);
        QVERIFY(!fake.keystrokes.contains("⌘V"));
    }

    void enterIsOneReturnIntoTheTarget_data() {
        QTest::addColumn<QString>("focusAtKeystroke");
        QTest::addColumn<bool>("pressed");
        QTest::newRow("target focused") << "5" << true;
        QTest::newRow("focus moved") << "6" << false;
    }

    void enterIsOneReturnIntoTheTarget() {
        QFETCH(QString, focusAtKeystroke);
        QFETCH(bool, pressed);
        host::FakePlatform fake;
        host::TextInjection injection(&fake, &fake, &fake);
        fake.focus = "5";
        std::optional<bool> answer;
        // Enter is given target "5", which has focus at the time of the call.
        injection.injectEnter("5", [&](bool p) { answer = p; });
        fake.focus = focusAtKeystroke;
        // No keystroke is sent on the call itself, so the focus change above is seen in time.
        QVERIFY(fake.keystrokes.isEmpty());
        QTRY_VERIFY(answer);
        QCOMPARE(*answer, pressed);
        QCOMPARE(fake.keystrokes, pressed ? QStringList{"⏎"} : QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestTextTyping)
#include "test_text_typing.moc"
