/*
 * Runs table-driven Qt tests on the spoken-punctuation helpers. converts passes each converts_data
 * row's language and input to applySpokenPunctuation and compares the output with the expected
 * text. unfinishedCommands cuts each text at the index returned by unfinishedSpokenCommandStart
 * and compares the part before it with the settled column.
 */
#include <QTest>

#include "app/utils/spoken_punctuation.h"

class TestSpokenPunctuation : public QObject {
    Q_OBJECT

private slots:
    void converts_data();
    void converts();
    void unfinishedCommands_data();
    void unfinishedCommands();
};

// clang-format off
void TestSpokenPunctuation::converts_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    // Marks attach to the word before; a sentence end capitalises the next letter.
    QTest::newRow("comma") << "en" << "yes comma I think so" << "yes, I think so";
    // The space before the spoken mark goes away, and the sentence end turns "the" into "The".
    QTest::newRow("period capitalises") << "en" << "we are done period the end" << "we are done. The end";
    QTest::newRow("full stop") << "en" << "that is all full stop" << "that is all.";
    QTest::newRow("question mark") << "en" << "are you there question mark yes" << "are you there? Yes";
    QTest::newRow("exclamation mark and point") << "en" << "wow exclamation mark great exclamation point"
                                                << "wow! Great!";
    QTest::newRow("colon does not capitalise") << "en" << "three things colon eggs comma milk"
                                               << "three things: eggs, milk";
    QTest::newRow("new line") << "en" << "dear Anna new line thanks" << "dear Anna\nthanks";
    QTest::newRow("new paragraph") << "en" << "first part new paragraph second part"
                                   << "first part\n\nsecond part";
    // Commands are recognised in any case, while the words around them keep theirs.
    QTest::newRow("case of the command") << "en" << "Hello Comma World PERIOD" << "Hello, World.";
    // The period the service put on "comma." is dropped along with the command, and nothing is
    // capitalised after a comma.
    QTest::newRow("service's own mark on the command") << "en" << "fine comma. thanks" << "fine, thanks";
    // The question mark ends the sentence, so after the line break that follows, "ok" becomes
    // "Ok".
    QTest::newRow("two commands in a row") << "en" << "really question mark new line ok"
                                          << "really?\nOk";
    // With no word before it, the mark stays first, a space follows, and the next word is
    // capitalised.
    QTest::newRow("mark at the very start") << "en" << "period next one" << ". Next one";
    QTest::newRow("after a mark from the service") << "en" << "Hi, there period" << "Hi, there.";
    QTest::newRow("no hint is English") << "" << "ok comma go" << "ok, go";

    // After an article, demonstrative, possessive or quantifier a command word is a word.
    QTest::newRow("the period of time") << "en" << "the period of time" << "the period of time";
    QTest::newRow("a new line of products") << "en" << "a new line of products" << "a new line of products";
    QTest::newRow("my colon") << "en" << "my colon hurts" << "my colon hurts";
    // "a comma" stays a word after the article, while the second "comma", after "here", is a
    // command.
    QTest::newRow("put a comma, then a command") << "en" << "put a comma here comma please"
                                                 << "put a comma here, please";
    QTest::newRow("each period") << "en" << "each period ends period" << "each period ends.";
    QTest::newRow("a question mark") << "en" << "ends with a question mark" << "ends with a question mark";

    // Untouched: no command, a word that only contains one, a language without a table.
    QTest::newRow("no command keeps spacing") << "en" << "  two  spaces here " << "  two  spaces here ";
    QTest::newRow("periodic") << "en" << "a periodic table" << "a periodic table";
    QTest::newRow("new alone") << "en" << "a new lines test" << "a new lines test";
    // There is no table for "de", so even the English "period" stays as spoken.
    QTest::newRow("language without table") << "de" << "ja komma nein period" << "ja komma nein period";
}
// clang-format on

void TestSpokenPunctuation::converts() {
    QFETCH(QString, language);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(applySpokenPunctuation(input, language), expected);
}

// clang-format off
void TestSpokenPunctuation::unfinishedCommands_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("settled");

    // "new" may begin "new line", so the cut falls before it and only "hello " is settled.
    QTest::newRow("first word of two") << "hello new" << "hello ";
    QTest::newRow("second word begun") << "done full st" << "done ";
    QTest::newRow("single word begun") << "so per" << "so ";
    // The whole command word after an article is still held back here, although converts keeps
    // "the period" as plain words.
    QTest::newRow("whole single word") << "the period" << "the ";
    QTest::newRow("exclamation begun") << "wow exclam" << "wow ";
    QTest::newRow("nothing pending") << "hello world" << "hello world";
    // "line" is only the second word of a command, so on its own it holds nothing back.
    QTest::newRow("second word without its first") << "one line" << "one line";
    QTest::newRow("word past the command") << "a periodic" << "a periodic";
    QTest::newRow("empty") << "" << "";
}
// clang-format on

void TestSpokenPunctuation::unfinishedCommands() {
    QFETCH(QString, text);
    QFETCH(QString, settled);
    // The index is used as a length for left(): when nothing is pending it is the text's full
    // length, and for empty text it is 0.
    QCOMPARE(text.left(unfinishedSpokenCommandStart(text, QStringLiteral("en"))), settled);
}

QTEST_GUILESS_MAIN(TestSpokenPunctuation)
#include "test_spoken_punctuation.moc"
