// Hotkey texts as stored by the app or typed into a mode's definition: parsed,
// then shown in every form the screens use.
#include <QSet>

#include "app/utils/hotkey_notation.h"
#include "tests/fuzz/fuzz_support.h"

QUILLON_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(fuzzing::bytes(data, size));

    if (const std::optional<hotkey::ParsedHotkey> parsed = hotkey::parseHotkey(text)) {
        fuzzing::require(!parsed->modifiers.isEmpty(), "a parsed hotkey has a modifier");
        const QSet<QString> modifiers(parsed->modifiers.cbegin(), parsed->modifiers.cend());
        fuzzing::require(modifiers.size() == parsed->modifiers.size(), "modifiers are not repeated");
        for (const QString& modifier : parsed->modifiers)
            fuzzing::require(hotkey::canonicalModifiers().contains(modifier), "modifiers are canonical");
        // What is stored for a parsed hotkey parses back with its modifiers.
        const QString saved = hotkey::formatComboSave(modifiers, parsed->key);
        const std::optional<hotkey::ParsedHotkey> again = hotkey::parseHotkey(saved);
        fuzzing::require(again.has_value(), "a saved hotkey parses");
        for (const QString& modifier : modifiers)
            fuzzing::require(again->modifiers.contains(modifier), "a saved hotkey keeps its modifiers");
        hotkey::formatComboHuman(modifiers, parsed->key);
        parsed->toString();
    }

    // The main hotkey's stored form: a comma-separated modifier list and a key token.
    const qsizetype split = text.indexOf(u'|');
    const QStringList stored = text.left(split < 0 ? text.size() : split).split(u',');
    const std::optional<QString> key = split < 0 ? std::nullopt : std::optional<QString>(text.mid(split + 1));
    hotkey::hotkeyDisplayString(stored, key);
    hotkey::defaultHotkeyDisplay(stored, key);
    hotkey::displayKey(text);
    hotkey::formatKeyDisplay(text);
    for (const QString& modifier : stored) hotkey::modifierLabel(modifier);
    return 0;
}
