/*
 * Holds a fixed table of 72 language codes with English names, built once on first call as a
 * function-local static and returned by reference. It also maps a code back to its name by a
 * linear search over that table.
 */
#include "app/global/languages.h"

const QList<SupportedLanguage>& supportedLanguages() {
    // Initialised once, on first use, and lives until the program ends, so the returned reference
    // stays valid. Callers rely on this order as the display order.
    static const QList<SupportedLanguage> table = {
        {"en", "English"},     {"es", "Spanish"},    {"fr", "French"},    {"de", "German"},
        {"it", "Italian"},     {"pt", "Portuguese"}, {"nl", "Dutch"},     {"pl", "Polish"},
        {"ru", "Russian"},     {"uk", "Ukrainian"},  {"ja", "Japanese"},  {"ko", "Korean"},
        {"zh", "Chinese"},     {"ar", "Arabic"},     {"hi", "Hindi"},     {"bn", "Bengali"},
        {"pa", "Punjabi"},     {"ta", "Tamil"},      {"te", "Telugu"},    {"mr", "Marathi"},
        {"gu", "Gujarati"},    {"kn", "Kannada"},    {"ml", "Malayalam"}, {"th", "Thai"},
        {"vi", "Vietnamese"},  {"id", "Indonesian"}, {"ms", "Malay"},     {"tl", "Tagalog"},
        {"tr", "Turkish"},     {"fa", "Persian"},    {"he", "Hebrew"},    {"el", "Greek"},
        {"hu", "Hungarian"},   {"cs", "Czech"},      {"sk", "Slovak"},    {"ro", "Romanian"},
        {"bg", "Bulgarian"},   {"hr", "Croatian"},   {"sr", "Serbian"},   {"sl", "Slovenian"},
        {"bs", "Bosnian"},     {"mk", "Macedonian"}, {"sq", "Albanian"},  {"lv", "Latvian"},
        {"lt", "Lithuanian"},  {"et", "Estonian"},   {"fi", "Finnish"},   {"sv", "Swedish"},
        {"no", "Norwegian"},   {"da", "Danish"},     {"is", "Icelandic"}, {"ga", "Irish"},
        {"cy", "Welsh"},       {"ca", "Catalan"},    {"eu", "Basque"},    {"gl", "Galician"},
        {"mt", "Maltese"},     {"af", "Afrikaans"},  {"sw", "Swahili"},   {"zu", "Zulu"},
        {"am", "Amharic"},     {"ne", "Nepali"},     {"si", "Sinhala"},   {"km", "Khmer"},
        {"lo", "Lao"},         {"my", "Myanmar"},    {"ka", "Georgian"},  {"hy", "Armenian"},
        {"az", "Azerbaijani"}, {"kk", "Kazakh"},     {"uz", "Uzbek"},     {"mn", "Mongolian"},
    };
    return table;
}

QString languageName(const QString& code) {
    // The comparison is exact and case-sensitive, so "EN" matches nothing and comes back
    // unchanged, as does an empty code.
    for (const SupportedLanguage& language : supportedLanguages()) {
        if (language.code == code) return language.name;
    }
    return code;
}
