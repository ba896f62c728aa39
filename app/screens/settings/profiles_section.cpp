/*
 * Shows and changes the ordered list of application profiles. Each row offers Up, Down, Edit and
 * Delete. Every change builds a new list and goes through _store, which awaits the dictation
 * service, then copies the list into _profiles and rebuilds the card. _add and _edit open
 * ProfileEditor sheets. _addFromFocused counts down, reads the focused window's class and hands a
 * prefilled profile to _add. _status and _counting carry the countdown state into each rebuild.
 */
#include "app/screens/settings/profiles_section.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QPointer>

#include "app/screens/settings/profile_editor.h"
#include "app/screens/settings_parts.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/dictation/text_injector.h"
#include "app/utils/async.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/text_label.h"
#include "app/widgets/theme.h"

using namespace Qt::StringLiterals;
using namespace settings_ui;

namespace {

// What a profile changes, in a few words.
QString summary(const AppProfile& profile, const QList<PostProcessMode>& modes) {
    // Only settings the profile overrides are named. A set but empty mode means raw, and a mode id
    // missing from the catalogue is shown as the id itself.
    QStringList parts;
    if (profile.mode && profile.mode->isEmpty()) parts << u"raw"_s;
    if (profile.mode && !profile.mode->isEmpty()) {
        QString name = *profile.mode;
        for (const PostProcessMode& mode : modes) {
            if (mode.id == *profile.mode) name = mode.name;
        }
        parts << name;
    }
    if (profile.languageHints) parts << profile.languageHints->join(u", "_s);
    if (profile.paste) parts << (*profile.paste ? u"paste"_s : u"type"_s);
    if (profile.pasteChord) parts << app_profiles::chordLabel(*profile.pasteChord);
    if (profile.autoEnter) parts << (*profile.autoEnter ? u"Enter"_s : u"no Enter"_s);
    if (parts.isEmpty()) parts << u"general settings"_s;
    // At most three classes are shown, plus a count of the rest. For example, classes a, b, c, d,
    // e with title "Inbox" and paste on give "a, b, c +2 · “Inbox” — paste".
    QString classes = profile.windowClasses.mid(0, 3).join(u", "_s);
    if (profile.windowClasses.size() > 3) classes += u" +%1"_s.arg(profile.windowClasses.size() - 3);
    if (!profile.titleContains.isEmpty()) classes += u" · “%1”"_s.arg(profile.titleContains);
    return classes + u" — "_s + parts.join(u", "_s);
}

FilledButton* smallButton(const QString& text, const QString& name, FilledButton::Style style, bool enabled,
                          QWidget* parent) {
    auto* button = new FilledButton(text, style, parent);
    button->setObjectName(name);
    button->setEnabled(enabled);
    // Four in a row must fit the narrowest pane: they give up their padding first.
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The minimum width is the text's own width plus 20 pixels, so the label never clips.
    button->setMinimumWidth(QFontMetrics(button->font()).horizontalAdvance(text) + 20);
    return button;
}

}  // namespace

void ProfilesSection::build(QVBoxLayout* column) {
    column->addWidget(sectionFrame(buildList(), u"Profiles"_s));
}

QWidget* ProfilesSection::buildList() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* intro = new TextLabel(
        u"Settings for the application you dictate into, chosen by its window class when you press the "
        "hotkey. The first profile that matches wins."_s,
        12, ui::ColorRole::secondaryText, QFont::Normal, box);
    intro->setWordWrap(true);
    column->addWidget(intro);

    if (_profiles.isEmpty()) {
        auto* none = new TextLabel(u"No profiles: every application gets the general settings."_s, 13,
                                   ui::ColorRole::faintText, QFont::Normal, box);
        none->setObjectName(u"profilesEmpty"_s);
        none->setWordWrap(true);
        column->addWidget(none);
    }
    // Rows are rebuilt on every refresh, so each row's captured index matches _profiles as it was
    // at this build.
    for (int i = 0; i < _profiles.size(); ++i) column->addWidget(profileRow(i, _profiles.at(i), box));

    auto* add = wideButton(u"Add Profile"_s, u"profileAdd"_s, FilledButton::Style::secondary, box);
    connect(add, &QAbstractButton::clicked, this,
            [this] { runDetached(_add(std::nullopt), u"settings: add profile"_s); });
    column->addWidget(add);
    // While the countdown runs, the button names the next step and stays disabled. This keeps a
    // second countdown from starting from the interface.
    auto* fromFocused =
        wideButton(_counting ? u"Switch to the application…"_s : u"Add from Focused Application"_s,
                   u"profileAddFocused"_s, FilledButton::Style::primary, box);
    fromFocused->setEnabled(!_counting);
    connect(fromFocused, &QAbstractButton::clicked, this,
            [this] { runDetached(_addFromFocused(), u"settings: add profile from focused application"_s); });
    column->addWidget(fromFocused);
    if (!_status.isEmpty()) {
        auto* status = new TextLabel(_status, 12, ui::ColorRole::secondaryText, QFont::Normal, box);
        status->setObjectName(u"profilesStatus"_s);
        status->setWordWrap(true);
        column->addWidget(status);
    }
    return box;
}

QWidget* ProfilesSection::profileRow(int index, const AppProfile& profile, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(u"profileRow%1"_s.arg(index));
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(4);
    auto* name = new TextLabel(u"%1. %2"_s.arg(index + 1).arg(profile.name), 13, ui::ColorRole::text,
                               QFont::DemiBold, row);
    name->setObjectName(u"profileName"_s);
    column->addWidget(name);
    auto* detail = new TextLabel(summary(profile, dictation().availableModes()), 12,
                                 ui::ColorRole::secondaryText, QFont::Normal, row);
    detail->setWordWrap(true);
    column->addWidget(detail);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(6);
    // Up is disabled on the first row and Down on the last, so a move never leaves the list.
    auto* up = smallButton(u"Up"_s, u"profileUp"_s, FilledButton::Style::secondary, index > 0, row);
    auto* down = smallButton(u"Down"_s, u"profileDown"_s, FilledButton::Style::secondary,
                             index + 1 < _profiles.size(), row);
    auto* edit = smallButton(u"Edit"_s, u"profileEdit"_s, FilledButton::Style::secondary, true, row);
    auto* remove = smallButton(u"Delete"_s, u"profileDelete"_s, FilledButton::Style::destructive, true, row);
    connect(up, &QAbstractButton::clicked, this, [this, index] { _move(index, -1); });
    connect(down, &QAbstractButton::clicked, this, [this, index] { _move(index, 1); });
    connect(edit, &QAbstractButton::clicked, this,
            [this, index] { runDetached(_edit(index), u"settings: edit profile"_s); });
    // Deletion works on a copy. _profiles changes only after the service has stored the shorter
    // list.
    connect(remove, &QAbstractButton::clicked, this, [this, index] {
        QList<AppProfile> profiles = _profiles;
        profiles.removeAt(index);
        runDetached(_store(profiles), u"settings: delete profile"_s);
    });
    for (FilledButton* button : {up, down, edit, remove}) actions->addWidget(button);
    actions->addStretch(1);
    column->addLayout(actions);
    return row;
}

void ProfilesSection::_move(int index, int by) {
    const int to = index + by;
    // Ignores a move whose source or target falls outside the list. Moving row 0 by -1 does
    // nothing.
    if (index < 0 || to < 0 || index >= _profiles.size() || to >= _profiles.size()) return;
    QList<AppProfile> profiles = _profiles;
    profiles.swapItemsAt(index, to);
    runDetached(_store(profiles), u"settings: move profile"_s);
}

// The service is awaited first, and _profiles is updated and the card rebuilt only if the section
// still exists afterwards.
QCoro::Task<> ProfilesSection::_store(QList<AppProfile> profiles) {
    QPointer<ProfilesSection> self(this);
    co_await dictation().setProfiles(profiles);
    if (!self) co_return;
    _profiles = profiles;
    refresh();
}

QCoro::Task<> ProfilesSection::_add(std::optional<AppProfile> start) {
    QPointer<ProfilesSection> self(this);
    const std::optional<AppProfile> added = co_await ProfileEditor::edit(
        this, u"New Profile"_s, start.value_or(AppProfile{}), dictation().availableModes());
    if (!self || !added) co_return;
    QList<AppProfile> profiles = _profiles;
    // New profiles go to the end, where they match last, because the first match wins.
    profiles << *added;
    co_await _store(profiles);
}

QCoro::Task<> ProfilesSection::_edit(int index) {
    if (index < 0 || index >= _profiles.size()) co_return;
    QPointer<ProfilesSection> self(this);
    const AppProfile before = _profiles.at(index);
    const std::optional<AppProfile> edited =
        co_await ProfileEditor::edit(this, u"Edit Profile"_s, before, dictation().availableModes());
    if (!self || !edited) co_return;
    // The list may have changed meanwhile: the profile is found again by what it was.
    QList<AppProfile> profiles = _profiles;
    // indexOf compares whole profiles, so the first profile equal to the one opened is replaced.
    // If it was deleted or changed meanwhile, the edit is dropped.
    const qsizetype at = profiles.indexOf(before);
    if (at < 0) co_return;
    profiles[at] = *edited;
    co_await _store(profiles);
}

// Quillon's own window has the focus while its settings are open: the user gets
// a few seconds to switch, and the window focused then is the one taken.
QCoro::Task<> ProfilesSection::_addFromFocused() {
    // A second call while a countdown runs returns at once.
    if (_counting) co_return;
    QPointer<ProfilesSection> self(this);
    _counting = true;
    // With countdownSeconds at 3, the status reads 3, 2 and 1 in turn, one second apart, and the
    // card is rebuilt each time to show it.
    for (int left = countdownSeconds; left > 0; --left) {
        _status = u"Switch to the application now — it is taken in %1 s."_s.arg(left);
        refresh();
        co_await delay(1000);
        // Stops if the section was destroyed during the wait, without touching its members.
        if (!self) co_return;
    }
    _counting = false;
    // If the settings window is still active, the user never switched away, so nothing is read.
    if (window()->isActiveWindow()) {
        _status =
            u"Quillon still had the focus. Press the button, then click into the application within %1 "
            "seconds."_s.arg(countdownSeconds);
        refresh();
        co_return;
    }
    const TextInjector::FocusedApplication application = co_await TextInjector::focusedApplication();
    if (!self) co_return;
    QStringList classes;
    // Drops empty parts and case-insensitive repeats. For example, "term" and "Term" leave just
    // "term".
    for (const QString& part : application.windowClass) {
        if (!part.isEmpty() && !classes.contains(part, Qt::CaseInsensitive)) classes << part;
    }
    if (classes.isEmpty()) {
        _status = u"This desktop does not tell which application has the focus: add the profile by hand."_s;
        refresh();
        co_return;
    }
    _status.clear();
    refresh();
    AppProfile profile;
    // The class part names the application; the instance part is often the same word.
    profile.name = classes.last();
    profile.windowClasses = {classes.last()};
    co_await _add(profile);
}
