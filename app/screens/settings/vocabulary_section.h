#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <optional>

#include "app/screens/settings/section_frame.h"
#include "app/services/dictation/dictation_service.h"

// Custom vocabulary: the terms, their budget, "+ Add Word" and removal by a tap.
class VocabularySection : public SettingsSectionView {
    Q_OBJECT
public:
    using SettingsSectionView::SettingsSectionView;
    QStringList contextTerms() const { return _contextTerms; }

protected:
    void build(QVBoxLayout* column) override;

private:
    QWidget* buildVocabulary();
    void _removeTerm(int index);
    QCoro::Task<> _addWord();

    QStringList _contextTerms = dictation().contextTerms();
};
