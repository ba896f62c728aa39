/*
 * Names the paste chords, builds the default terminal profile, matches windows to profiles and
 * reads and writes the stored JSON form. match walks the list in order and takes the first profile
 * whose class and optional title tests pass, so an earlier profile shadows a later one. Unset
 * optional settings are left out on write and stay unset on read.
 */
#include "app/services/dictation/app_profiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace app_profiles {

namespace {

// classMatches compares this list case-insensitively against each WM_CLASS part; it is built once,
// on the first call.
const QStringList& terminalClasses() {
    static const QStringList classes = {
        u"xterm"_s,
        u"uxterm"_s,
        u"lxterm"_s,
        u"urxvt"_s,
        u"rxvt"_s,
        u"gnome-terminal"_s,
        u"gnome-terminal-server"_s,
        u"konsole"_s,
        u"xfce4-terminal"_s,
        u"terminator"_s,
        u"tilix"_s,
        u"alacritty"_s,
        u"kitty"_s,
        u"st"_s,
        u"st-256color"_s,
        u"lxterminal"_s,
        u"mate-terminal"_s,
        u"qterminal"_s,
        u"terminology"_s,
        u"wezterm"_s,
        u"org.wezfurlong.wezterm"_s,
        u"sakura"_s,
        u"guake"_s,
        u"tilda"_s,
        u"yakuake"_s,
        u"termite"_s,
        u"eterm"_s,
        u"cool-retro-term"_s,
        u"deepin-terminal"_s,
        u"io.elementary.terminal"_s,
        u"foot"_s,
        u"kgx"_s,
        u"org.gnome.console"_s,
        u"blackbox"_s,
        u"contour"_s,
        u"ghostty"_s,
        u"com.mitchellh.ghostty"_s,
        u"rio"_s,
    };
    return classes;
}

// Empty class parts are skipped, so a window with an empty class list never matches. The wanted
// classes are trimmed at compare time, so " Kitty " matches the part "kitty".
bool classMatches(const AppProfile& profile, const QStringList& windowClass) {
    for (const QString& part : windowClass) {
        if (part.isEmpty()) continue;
        for (const QString& wanted : profile.windowClasses) {
            if (part.compare(wanted.trimmed(), Qt::CaseInsensitive) == 0) return true;
        }
    }
    return false;
}

// Only a real JSON boolean counts; the string "true" or a number reads as unset.
std::optional<bool> boolField(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isBool()) return std::nullopt;
    return value.toBool();
}

// Each item is trimmed and empty ones are dropped, so non-array input gives nothing and non-string
// items vanish: [" a ", "", 5] becomes ["a"].
QStringList stringList(const QJsonValue& value) {
    QStringList list;
    for (const QJsonValue& item : value.toArray()) {
        const QString text = item.toString().trimmed();
        if (!text.isEmpty()) list << text;
    }
    return list;
}

}  // namespace

// controlV, and any value not listed, falls through to "ctrl+v".
QString chordName(PasteChord chord) {
    switch (chord) {
        case PasteChord::controlShiftV:
            return u"ctrl+shift+v"_s;
        case PasteChord::shiftInsert:
            return u"shift+insert"_s;
        case PasteChord::controlV:
            break;
    }
    return u"ctrl+v"_s;
}

// Reverses chordName by trying each chord in turn; an unknown or empty name gives none, which
// fromJson reads as an unset chord.
std::optional<PasteChord> chordNamed(const QString& name) {
    for (PasteChord chord : {PasteChord::controlV, PasteChord::controlShiftV, PasteChord::shiftInsert}) {
        if (chordName(chord) == name) return chord;
    }
    return std::nullopt;
}

QString chordLabel(PasteChord chord) {
    switch (chord) {
        case PasteChord::controlShiftV:
            return u"Ctrl+Shift+V"_s;
        case PasteChord::shiftInsert:
            return u"Shift+Insert"_s;
        case PasteChord::controlV:
            break;
    }
    return u"Ctrl+V"_s;
}

QList<AppProfile> defaults() {
    AppProfile terminals;
    terminals.name = u"Terminals"_s;
    terminals.windowClasses = terminalClasses();
    terminals.pasteChord = PasteChord::shiftInsert;
    return {terminals};
}

std::optional<AppProfile> match(const QList<AppProfile>& profiles, const QStringList& windowClass,
                                const QString& title) {
    for (const AppProfile& profile : profiles) {
        if (!classMatches(profile, windowClass)) continue;
        // An empty titleContains skips the title test; otherwise the title must contain it,
        // ignoring case.
        if (!profile.titleContains.isEmpty() && !title.contains(profile.titleContains, Qt::CaseInsensitive))
            continue;
        return profile;
    }
    return std::nullopt;
}

QString toJson(const QList<AppProfile>& profiles) {
    QJsonArray array;
    for (const AppProfile& profile : profiles) {
        QJsonObject object;
        object.insert(u"name"_s, profile.name);
        object.insert(u"classes"_s, QJsonArray::fromStringList(profile.windowClasses));
        // The title is written only when it is non-empty. An empty mode string is still written,
        // because "" means dictate raw and differs from an unset mode.
        if (!profile.titleContains.isEmpty()) object.insert(u"title"_s, profile.titleContains);
        if (profile.mode) object.insert(u"mode"_s, *profile.mode);
        if (profile.languageHints)
            object.insert(u"languages"_s, QJsonArray::fromStringList(*profile.languageHints));
        if (profile.paste) object.insert(u"paste"_s, *profile.paste);
        if (profile.pasteChord) object.insert(u"chord"_s, chordName(*profile.pasteChord));
        if (profile.autoEnter) object.insert(u"autoEnter"_s, *profile.autoEnter);
        array.append(object);
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

std::optional<QList<AppProfile>> fromJson(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Malformed JSON, or a top-level value that is not an array, rejects the whole text; bad
    // entries inside the array are only skipped.
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    QList<AppProfile> profiles;
    for (const QJsonValue& value : document.array()) {
        // An entry that is not an object becomes an empty object, which the name and class check
        // below then drops.
        const QJsonObject object = value.toObject();
        AppProfile profile;
        profile.name = object.value(u"name"_s).toString().trimmed();
        profile.windowClasses = stringList(object.value(u"classes"_s));
        if (profile.name.isEmpty() || profile.windowClasses.isEmpty()) continue;
        profile.titleContains = object.value(u"title"_s).toString();
        // mode is set only from a string, so "" survives as raw dictation; languages is set only
        // from an array, and that list may end up empty.
        if (object.value(u"mode"_s).isString()) profile.mode = object.value(u"mode"_s).toString();
        if (object.value(u"languages"_s).isArray())
            profile.languageHints = stringList(object.value(u"languages"_s));
        profile.paste = boolField(object, u"paste"_s);
        // A missing chord reads as empty text, which chordNamed turns into an unset chord.
        profile.pasteChord = chordNamed(object.value(u"chord"_s).toString());
        profile.autoEnter = boolField(object, u"autoEnter"_s);
        profiles << profile;
    }
    return profiles;
}

}  // namespace app_profiles
