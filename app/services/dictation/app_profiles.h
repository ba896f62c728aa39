#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The keys that paste into an application.
enum class PasteChord { controlV, controlShiftV, shiftInsert };

// How dictation behaves in one kind of application. A profile matches the
// focused window's WM_CLASS (either part, case-insensitively, against any of
// `windowClasses`) and, when `titleContains` is set, a part of its title. Every
// setting left unset follows the general preference.
struct AppProfile {
    QString name;
    QStringList windowClasses;
    QString titleContains;
    // "" dictates raw (no post-processing), else a mode id.
    std::optional<QString> mode;
    std::optional<QStringList> languageHints;
    // Paste the text (true) or type it (false); a hold-mode dictation pastes by default.
    std::optional<bool> paste;
    std::optional<PasteChord> pasteChord;
    std::optional<bool> autoEnter;

    bool operator==(const AppProfile& other) const = default;
};

namespace app_profiles {

// As the host names the chord on the bridge ("ctrl+v", "ctrl+shift+v", "shift+insert").
QString chordName(PasteChord chord);
std::optional<PasteChord> chordNamed(const QString& name);
// As the user reads it ("Ctrl+Shift+V").
QString chordLabel(PasteChord chord);

// What a new install has: terminal emulators paste with Shift+Insert (Ctrl+V is a
// control character there; Shift+Insert also reaches xterm, which has no Ctrl+Shift+V).
QList<AppProfile> defaults();

// The first profile that matches, in order; none when nothing does (or nothing is known
// of the window).
std::optional<AppProfile> match(const QList<AppProfile>& profiles, const QStringList& windowClass,
                                const QString& title);

// The stored form: a JSON array of objects; unset settings are left out.
QString toJson(const QList<AppProfile>& profiles);
// None when the text is not such an array. Entries without a name or a class are
// dropped; a setting with an unknown value is read as unset.
std::optional<QList<AppProfile>> fromJson(const QString& text);

}  // namespace app_profiles
