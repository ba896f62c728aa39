/*
 * Shows the microphones as a checkable, reorderable list and meters one of them live. _listed is
 * the ticked order as stored, and fillList merges it with the devices present into rows. m_filling
 * guards fillList so that its own item signals are ignored. Ticking or moving a row rebuilds the
 * list and saves _listed through the dictation service. Showing the section loads the audio
 * module, starts a 500 ms poll and points the meter at the selected or hovered device, while
 * hiding it stops the poll and the meter.
 */
#include "app/screens/settings/microphone_section.h"

#include <QBoxLayout>
#include <QEvent>
#include <QListWidget>
#include <QPointer>
#include <QTimer>

#include "app/platform/audio_backend.h"
#include "app/platform/audio_level_meter.h"
#include "app/screens/settings_parts.h"
#include "app/services/dictation/dictation_service.h"
#include "app/utils/async.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/level_bar.h"
#include "app/widgets/text_label.h"
#include "app/widgets/theme.h"

using namespace settings_ui;

namespace {
// Item data roles: kIdRole holds the device id and kDescriptionRole the bare description without
// the "not connected" suffix, which checkedInOrder saves.
constexpr int kIdRole = Qt::UserRole;
constexpr int kDescriptionRole = Qt::UserRole + 2;
}  // namespace

// _listed starts from the stored microphones; the audio module is not touched here.
MicrophoneSection::MicrophoneSection(SettingsContext context, QWidget* parent)
    : SettingsSectionView(std::move(context), parent), _listed(dictation().microphones()) {
    // Qt does not signal every change PulseAudio reports, so the list is also
    // compared while on screen.
    m_plugCheck = new QTimer(this);
    m_plugCheck->setInterval(500);
    connect(m_plugCheck, &QTimer::timeout, this, &MicrophoneSection::devicesChanged);
}

// The audio module, loaded the first time the section is on screen.
void MicrophoneSection::loadAudio() {
    // A failed load leaves m_audio null, so the next show tries again.
    if (m_audio) return;
    m_audio = AudioBackend::get();
    if (!m_audio) return;
    // Plugged in or out: the list and the meter follow.
    connect(m_audio, &AudioBackend::inputsChanged, this, &MicrophoneSection::devicesChanged);
    m_meter = m_audio->makeLevelMeter(this);
    connect(m_meter, &AudioLevelMeter::levelChanged, this, [this](double level) {
        if (m_level) m_level->setLevel(level);
    });
}

QString MicrophoneSection::meteredId() const {
    return m_meter ? m_meter->deviceId() : QString();
}

void MicrophoneSection::build(QVBoxLayout* column) {
    column->addWidget(sectionFrame(buildList(), QStringLiteral("Microphone")));
}

void MicrophoneSection::devicesChanged() {
    // Called by both the poll and the backend signal. It rebuilds only when the set of present ids
    // differs from the last fill, so an unchanged poll costs no rebuild. The meter is pointed
    // again because the watched device may be gone.
    if (microphone_choice::ids(presentDevices()) == m_presentIds) return;
    fillList();
    if (isVisible()) watchCurrent();
}

void MicrophoneSection::showEvent(QShowEvent* event) {
    SettingsSectionView::showEvent(event);
    // The module is loaded before fillList, so presentDevices sees the backend's inputs.
    loadAudio();
    fillList();
    m_plugCheck->start();
    watchCurrent();
}

void MicrophoneSection::hideEvent(QHideEvent* event) {
    SettingsSectionView::hideEvent(event);
    // Off screen: the device is let go.
    m_plugCheck->stop();
    if (m_meter) m_meter->stop();
}

bool MicrophoneSection::eventFilter(QObject* watched, QEvent* event) {
    // Leaving the list viewport sends the meter back to the selected row after hovering.
    if (m_list && watched == m_list->viewport() && event->type() == QEvent::Leave && isVisible())
        watchCurrent();
    return SettingsSectionView::eventFilter(watched, event);
}

QWidget* MicrophoneSection::buildList() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* intro = new TextLabel(
        QStringLiteral("Tick the microphones to use, best first: each dictation records from the first one "
                       "connected. With none ticked, the system default is used."),
        12, ui::ColorRole::secondaryText, QFont::Normal, box);
    intro->setWordWrap(true);
    column->addWidget(intro);

    auto* list = new QListWidget(box);
    list->setObjectName(QStringLiteral("microphoneList"));
    // Mouse tracking is needed for itemEntered, which Qt emits only while tracking is on.
    list->setMouseTracking(true);
    list->setFixedHeight(150);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setTextElideMode(Qt::ElideMiddle);
    list->viewport()->installEventFilter(this);
    m_list = list;
    connect(list, &QListWidget::itemChanged, this, &MicrophoneSection::onItemChanged);
    connect(list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        // Ignored while fillList runs, because clear() and setCurrentItem emit this signal too.
        if (m_filling || !item) return;
        _currentId = item->data(kIdRole).toString();
        if (isVisible()) watchCurrent();
    });
    // The pointer over a row meters that row; leaving the list goes back to the selection.
    connect(list, &QListWidget::itemEntered, this, [this](QListWidgetItem* item) {
        if (isVisible() && item) watch(item->data(kIdRole).toString());
    });
    connect(list, &QListWidget::viewportEntered, this, [this] {
        if (isVisible()) watchCurrent();
    });
    column->addWidget(list);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* up = new FilledButton(QStringLiteral("Move Up"), FilledButton::Style::secondary, box);
    up->setObjectName(QStringLiteral("microphoneUp"));
    connect(up, &QAbstractButton::clicked, this, [this] { move(-1); });
    auto* down = new FilledButton(QStringLiteral("Move Down"), FilledButton::Style::secondary, box);
    down->setObjectName(QStringLiteral("microphoneDown"));
    connect(down, &QAbstractButton::clicked, this, [this] { move(1); });
    buttons->addWidget(up);
    buttons->addWidget(down);
    buttons->addStretch(1);
    column->addLayout(buttons);

    auto* caption = new TextLabel(QString(), 12, ui::ColorRole::secondaryText, QFont::Normal, box);
    caption->setObjectName(QStringLiteral("microphoneLevelCaption"));
    caption->setWordWrap(true);
    m_levelCaption = caption;
    column->addWidget(caption);
    auto* level = new LevelBar(box);
    level->setObjectName(QStringLiteral("microphoneLevel"));
    m_level = level;
    column->addWidget(level);

    fillList();
    return box;
}

QList<MicrophoneChoice> MicrophoneSection::presentDevices() const {
    QList<MicrophoneChoice> present;
    if (!m_audio) return present;
    for (const AudioInput& input : m_audio->inputs())
        present << MicrophoneChoice{input.id, input.description};
    return present;
}

void MicrophoneSection::fillList() {
    if (!m_list) return;
    // m_filling stays true through clear, the adds and setCurrentItem, so onItemChanged and the
    // currentItemChanged handler neither save nor move the meter mid-fill.
    m_filling = true;
    m_list->clear();
    const QList<MicrophoneChoice> present = presentDevices();
    m_presentIds = microphone_choice::ids(present);
    const QList<MicrophoneRow> rows = microphone_choice::rows(_listed, present);
    for (const MicrophoneRow& row : rows) {
        // Rows without a description show their id. Rows not present get a suffix and faint text,
        // and the tooltip carries the id.
        const QString name = row.description.isEmpty() ? row.id : row.description;
        auto* item = new QListWidgetItem(row.present ? name : QStringLiteral("%1 — not connected").arg(name));
        item->setData(kIdRole, row.id);
        item->setData(kDescriptionRole, row.description);
        item->setToolTip(row.id);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(row.listed ? Qt::Checked : Qt::Unchecked);
        if (!row.present) item->setForeground(ui::color(ui::ColorRole::faintText, this));
        m_list->addItem(item);
        // Selects the previous current row again, so a rebuild keeps the selection.
        if (row.id == _currentId) m_list->setCurrentItem(item);
    }
    // With no rows, a single row with no flags says so; it cannot be ticked or selected.
    if (rows.isEmpty()) {
        auto* none = new QListWidgetItem(QStringLiteral("No microphone is connected"));
        none->setFlags(Qt::NoItemFlags);
        m_list->addItem(none);
    }
    m_filling = false;
}

// The checked rows in display order, which become the new _listed.
QList<MicrophoneChoice> MicrophoneSection::checkedInOrder() const {
    QList<MicrophoneChoice> choices;
    for (int i = 0; m_list && i < m_list->count(); ++i) {
        const QListWidgetItem* item = m_list->item(i);
        if (item->checkState() != Qt::Checked) continue;
        choices << MicrophoneChoice{item->data(kIdRole).toString(), item->data(kDescriptionRole).toString()};
    }
    return choices;
}

void MicrophoneSection::onItemChanged(QListWidgetItem* item) {
    if (m_filling || !item) return;
    // The ticked row becomes current, so the meter and the Move buttons act on it. _listed is then
    // rebuilt from the checked rows, the list is refilled, and the result is saved without
    // waiting.
    _currentId = item->data(kIdRole).toString();
    _listed = checkedInOrder();
    fillList();
    runDetached(_save(_listed), QStringLiteral("settings: microphones"));
}

// Moves the selected microphone within the ticked ones.
void MicrophoneSection::move(int step) {
    // Only ticked microphones move. With _listed A,B,C, B current and step -1, from is 1 and to is
    // 0, giving B,A,C. With C current and step +1, to is 3, which is out of range, so nothing
    // changes.
    const qsizetype from = microphone_choice::ids(_listed).indexOf(_currentId);
    const qsizetype to = from + step;
    if (from < 0 || to < 0 || to >= _listed.size()) return;
    _listed.swapItemsAt(from, to);
    fillList();
    runDetached(_save(_listed), QStringLiteral("settings: microphones"));
}

void MicrophoneSection::watch(const QString& id) {
    // Without an audio module, the caption says so and the meter is left alone.
    if (!m_audio) {
        if (m_levelCaption)
            m_levelCaption->setText(
                QStringLiteral("Microphones cannot be used: the audio module is missing."));
        return;
    }
    m_meter->watch(id);
    // An id with no present device, including an empty id, gets the prompt caption.
    const std::optional<AudioInput> device = m_audio->find(id);
    if (m_levelCaption) {
        m_levelCaption->setText(device ? QStringLiteral("Level: %1").arg(device->description)
                                       : QStringLiteral("Select a connected microphone to see its level."));
    }
}

// The selected row, else the device a dictation would use now.
void MicrophoneSection::watchCurrent() {
    QString id = _currentId;
    // When the current row is not a present device, choose picks from the ticked ids. An empty id
    // follows if it finds none.
    if (m_audio && !m_audio->find(id)) {
        const std::optional<AudioInput> chosen = m_audio->choose(microphone_choice::ids(_listed));
        id = chosen ? chosen->id : QString();
    }
    watch(id);
}

// choices is taken by value, so the coroutine frame keeps its own copy across the await.
QCoro::Task<> MicrophoneSection::_save(QList<MicrophoneChoice> choices) {
    co_await dictation().setMicrophones(choices);
}
