/*
 * Builds and runs the form that edits one application profile. The constructor fills line edits
 * and combo boxes from the given profile: index 0 of each combo, or an empty languages field,
 * leaves that setting to the general value. profile() reads the fields back into an AppProfile.
 * edit() shows the form in an Alert and ties the Save button to validityChanged, which every text
 * edit emits.
 */
#include "app/screens/settings/profile_editor.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPointer>
#include <memory>

#include "app/widgets/alert.h"
#include "app/widgets/text_label.h"
#include "app/widgets/theme.h"

using namespace Qt::StringLiterals;

namespace {

// Item 0 of every choice combo and the placeholder of the languages field, so index 0 or an empty
// field always means no override.
const QString asGeneral = u"General setting"_s;
// The chord combo lists these after its general item, so combo index i+1 is chords[i]. profile()
// maps back through the same list.
const QList<PasteChord> chords{PasteChord::controlV, PasteChord::controlShiftV, PasteChord::shiftInsert};

// Splits on commas, trims each part and drops empty ones. For example, "a, ,b " gives ["a", "b"].
QStringList listFrom(const QString& text) {
    QStringList list;
    for (const QString& part : text.split(u',')) {
        if (!part.trimmed().isEmpty()) list << part.trimmed();
    }
    return list;
}

// Maps an optional flag to a three-item combo. With firstIsTrue set, none gives 0, true gives 1
// and false gives 2.
int optionalIndex(const std::optional<bool>& value, bool firstIsTrue) {
    if (!value) return 0;
    return *value == firstIsTrue ? 1 : 2;
}

// The inverse of optionalIndex. Index 0 gives none, index 1 gives firstIsTrue, and any higher
// index gives its opposite.
std::optional<bool> optionalChoice(int index, bool firstIsTrue) {
    if (index <= 0) return std::nullopt;
    return (index == 1) == firstIsTrue;
}

}  // namespace

ProfileEditor::ProfileEditor(const AppProfile& profile, QList<PostProcessMode> modes, QWidget* parent)
    : QWidget(parent), m_original(profile), m_modes(std::move(modes)) {
    setObjectName(u"profileEditor"_s);
    setMinimumWidth(260);
    setMaximumWidth(440);
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(8);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    // Each field re-runs profile() on every keystroke to report validity. Only the name and class
    // fields can change the outcome.
    auto line = [this](const QString& name, const QString& text, const QString& placeholder) {
        auto* field = new QLineEdit(text, this);
        field->setObjectName(name);
        field->setPlaceholderText(placeholder);
        field->setFont(ui::font(13));
        connect(field, &QLineEdit::textChanged, this,
                [this] { emit validityChanged(this->profile().has_value()); });
        return field;
    };
    auto label = [this](const QString& text) {
        return new TextLabel(text, 12, ui::ColorRole::secondaryText, QFont::Normal, this);
    };

    m_name = line(u"profileName"_s, profile.name, u"e.g. Mail"_s);
    m_classes = line(u"profileClasses"_s, profile.windowClasses.join(u", "_s), u"e.g. thunderbird"_s);
    m_title = line(u"profileTitle"_s, profile.titleContains, u"Any title"_s);
    form->addRow(label(u"Name"_s), m_name);
    form->addRow(label(u"Window class"_s), m_classes);
    form->addRow(label(u"Title contains"_s), m_title);

    // The mode combo's layout: 0 leaves mode unset, 1 is Raw (an empty mode string), and 2 onward
    // is m_modes[i-2]. profile() relies on this offset of two.
    QStringList modeItems{asGeneral, u"Raw (no post-processing)"_s};
    int modeIndex = 0;
    // Any set mode starts at Raw. The loop then moves the index to the catalogue entry whose id
    // matches.
    if (profile.mode) modeIndex = 1;
    for (const PostProcessMode& mode : std::as_const(m_modes)) {
        modeItems << mode.name;
        if (profile.mode == mode.id) modeIndex = int(modeItems.size()) - 1;
    }
    // Reached only when the profile names a non-empty mode that no catalogue entry matched.
    if (profile.mode && !profile.mode->isEmpty() && modeIndex == 1) {
        // A mode the catalogue no longer has stays chosen until the user picks another.
        PostProcessMode unknown;
        unknown.id = *profile.mode;
        unknown.name = u"Unknown mode (%1)"_s.arg(*profile.mode);
        // The entry is appended to m_modes as well, so the offset of two still holds and saving
        // unchanged keeps the unknown id.
        m_modes << unknown;
        modeItems << unknown.name;
        modeIndex = int(modeItems.size()) - 1;
    }
    m_mode = choice(u"profileMode"_s, modeItems, modeIndex);
    form->addRow(label(u"Mode"_s), m_mode);

    m_languages = line(u"profileLanguages"_s,
                       profile.languageHints ? profile.languageHints->join(u", "_s) : QString(), asGeneral);
    form->addRow(label(u"Languages"_s), m_languages);

    m_delivery =
        choice(u"profileDelivery"_s, {asGeneral, u"Paste"_s, u"Type"_s}, optionalIndex(profile.paste, true));
    form->addRow(label(u"Text goes in by"_s), m_delivery);

    QStringList chordItems{asGeneral + u" (Ctrl+V)"_s};
    for (PasteChord chord : chords) chordItems << app_profiles::chordLabel(chord);
    // A stored chord missing from chords gives indexOf -1, so the combo falls back to index 0, the
    // general setting.
    m_chord = choice(u"profileChord"_s, chordItems,
                     profile.pasteChord ? int(chords.indexOf(*profile.pasteChord)) + 1 : 0);
    form->addRow(label(u"Paste with"_s), m_chord);

    m_enter =
        choice(u"profileEnter"_s, {asGeneral, u"On"_s, u"Off"_s}, optionalIndex(profile.autoEnter, true));
    form->addRow(label(u"Auto-Enter"_s), m_enter);
}

QComboBox* ProfileEditor::choice(const QString& name, const QStringList& items, int current) {
    auto* box = new QComboBox(this);
    box->setObjectName(name);
    box->setFont(ui::font(13));
    box->addItems(items);
    box->setCurrentIndex(current);
    // Long mode names must not widen the sheet past the window.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(18);
    return box;
}

std::optional<AppProfile> ProfileEditor::profile() const {
    AppProfile profile;
    profile.name = m_name->text().trimmed();
    profile.windowClasses = listFrom(m_classes->text());
    // Returns early, so a nameless or classless form yields none whatever the other fields say.
    if (profile.name.isEmpty() || profile.windowClasses.isEmpty()) return std::nullopt;
    profile.titleContains = m_title->text().trimmed();
    const int mode = m_mode->currentIndex();
    // Raw is stored as an empty string. Index 0 leaves mode unset, which means the general mode.
    if (mode == 1) profile.mode = QString();
    if (mode >= 2 && mode - 2 < m_modes.size()) profile.mode = m_modes.at(mode - 2).id;
    const QStringList languages = listFrom(m_languages->text());
    if (!languages.isEmpty()) profile.languageHints = languages;
    profile.paste = optionalChoice(m_delivery->currentIndex(), true);
    // Index 0 leaves pasteChord unset. Index k stores chords[k-1].
    if (m_chord->currentIndex() > 0) profile.pasteChord = chords.value(m_chord->currentIndex() - 1);
    profile.autoEnter = optionalChoice(m_enter->currentIndex(), true);
    return profile;
}

QCoro::Task<std::optional<AppProfile>> ProfileEditor::edit(QWidget* anchor, QString title, AppProfile profile,
                                                           QList<PostProcessMode> modes) {
    auto* alert = new Alert(anchor, title);
    // The editor is created without a parent and handed to the alert. The QPointer turns null if
    // the alert deletes it, and the finished handler checks for that.
    QPointer<ProfileEditor> editor = new ProfileEditor(profile, std::move(modes));
    alert->setContent(editor);
    alert->addAction(u"Cancel"_s, Alert::rejected);
    FilledButton* save = alert->addAction(u"Save"_s, Alert::accepted, FilledButton::Style::primary);
    save->setObjectName(u"profileSave"_s);
    // Sets the starting state, because validityChanged fires only after a text edit.
    save->setEnabled(editor->profile().has_value());
    connect(editor, &ProfileEditor::validityChanged, save, &QWidget::setEnabled);
    alert->setDefaultAction(save);
    alert->setInitialFocus(editor->m_name);
    // Read as the sheet closes: it and the editor are gone once it has.
    auto saved = std::make_shared<std::optional<AppProfile>>();
    connect(alert, &Alert::finished, alert, [editor, saved](int result) {
        if (result == Alert::accepted && editor) *saved = editor->profile();
    });
    const int result = co_await alert->exec();
    if (result != Alert::accepted) co_return std::nullopt;
    // This can still be none if the editor was already gone when the sheet finished.
    co_return *saved;
}
