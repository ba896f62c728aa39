/*
 * Table-driven checks of stripFillers, each row giving a language code, an input and the text
 * expected after removal. The rows pin down whole-word matching across scripts, the punctuation
 * and spacing left behind by a removed filler, and capitalisation of the letter that then starts a
 * sentence. They also cover word lists that add to the base set only for their own language code,
 * matched case-insensitively. A second table checks that text without any filler is returned
 * exactly as given, even where it holds the kind of junk that clean-up would change.
 */
#include <QTest>

#include "app/utils/filler_words.h"

class TestFillerWords : public QObject {
    Q_OBJECT

private slots:
    void strips_data();
    void strips();
    void textWithoutFillerIsUntouched_data();
    void textWithoutFillerIsUntouched();
};

// clang-format off
void TestFillerWords::strips_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    // Sentence starts: fillers and their punctuation go, the next letter is capitalised.
    QTest::newRow("opening filler") << "en" << "Um, so we went home." << "So we went home.";
    QTest::newRow("after sentence end") << "en" << "We left. uh, the car was gone" << "We left. The car was gone";
    QTest::newRow("several opening fillers") << "en" << "Um, uh, hmm... okay then" << "Okay then";
    QTest::newRow("after question mark") << "en" << "Really? um uh yes." << "Really? Yes.";
    QTest::newRow("longest word wins") << "en" << "Uhmm, right" << "Right";

    // Inline fillers and the punctuation they leave behind.
    QTest::newRow("between commas") << "en" << "I think, um, yes" << "I think, yes";
    QTest::newRow("before full stop") << "en" << "I agree, uh." << "I agree.";
    QTest::newRow("doubled stop after removal") << "en" << "Done. Uh." << "Done.";
    QTest::newRow("spaces collapse") << "en" << "so  um  yes" << "so yes";
    // A run of three stops is kept as an ellipsis, while two collapse to one.
    QTest::newRow("ellipsis stays, double stop goes") << "en" << "uh Wait... what.. ok" << "Wait... what. ok";
    QTest::newRow("only a filler") << "en" << "Hmm." << "";
    QTest::newRow("only fillers") << "en" << "  uh, um  " << "";
    QTest::newRow("case-insensitive") << "en" << "I UMM agree" << "I agree";
    // The doubled comma and outer spaces are cleaned only because a filler was found; the same
    // junk without a filler survives in textWithoutFillerIsUntouched.
    QTest::newRow("clean-up runs once a filler is found") << "en" << "  Hello,,  um world  " << "Hello, world";

    // Language extras apply only to their language; the code's case does not matter.
    QTest::newRow("de extra word") << "de" << "Also äh ich meine" << "Also ich meine";
    QTest::newRow("de extra word, upper-case code") << "DE" << "Also äh ich meine" << "Also ich meine";
    QTest::newRow("de word is not an en filler") << "en" << "Also äh ich meine" << "Also äh ich meine";
    QTest::newRow("de upper-case umlaut at start") << "de" << "ÄH, das stimmt" << "Das stimmt";
    QTest::newRow("de ähem before sentence") << "de" << "Ähem. Gut so" << "Gut so";
    QTest::newRow("pt extra word") << "pt" << "Então hã eu acho" << "Então eu acho";
    QTest::newRow("pt at start") << "pt" << "Hã, não sei" << "Não sei";
    QTest::newRow("pt word is not an en filler") << "en" << "Então hã eu acho" << "Então hã eu acho";
    QTest::newRow("no hint uses base words") << "" << "Um, yes" << "Yes";
    // Neither euh nor em is in the base list, so with an unknown code both stay; em is removed
    // only under sl.
    QTest::newRow("unknown code uses base words") << "fr" << "Oui, euh, em, non" << "Oui, euh, em, non";
    QTest::newRow("sl extra word") << "sl" << "Mislim em da" << "Mislim da";

    // Whole words only, with word boundaries that know every script.
    QTest::newRow("embedded in words") << "en" << "umbrella oho thumb" << "umbrella oho thumb";
    // ä counts as a letter, so the hm inside ähm is not at a word start, and ähm is not an en
    // filler.
    QTest::newRow("after accented letter") << "en" << "ähm ok" << "ähm ok";
    QTest::newRow("sl word ending like a filler") << "sl" << "O čem govoriš em" << "O čem govoriš";
    QTest::newRow("glued to Cyrillic after") << "en" << "uhпривет мир" << "uhпривет мир";
    QTest::newRow("glued to Cyrillic before") << "en" << "приветuh мир" << "приветuh мир";
    QTest::newRow("between Cyrillic words") << "en" << "Привет, uh, мир" << "Привет, мир";
    QTest::newRow("Cyrillic letter capitalised") << "en" << "Uh, привет" << "Привет";
    // These Cyrillic letters only look like Latin ones and are distinct characters, so nothing
    // matches.
    QTest::newRow("Cyrillic look-alike is no filler") << "en" << "Ну мм да" << "Ну мм да";
}
// clang-format on

void TestFillerWords::strips() {
    QFETCH(QString, language);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(stripFillers(input, language), expected);
}

// clang-format off
void TestFillerWords::textWithoutFillerIsUntouched_data() {
    QTest::addColumn<QString>("input");
    QTest::newRow("empty") << QString();
    QTest::newRow("doubled punctuation and spaces") << "Wait,, what??  Really ok";
    QTest::newRow("leading junk and outer spaces") << "  , hello there.  ";
}
// clang-format on

void TestFillerWords::textWithoutFillerIsUntouched() {
    QFETCH(QString, input);
    // Every input must come back unchanged under the en word list.
    QCOMPARE(stripFillers(input, "en"), input);
}

QTEST_GUILESS_MAIN(TestFillerWords)
#include "test_filler_words.moc"
