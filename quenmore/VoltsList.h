// The voltmeter's list of channel lines. Its lines are one fixed height and
// are rewritten ten times a second while polling, so a changed line is only
// repainted, not laid out again with the whole list, and each line is drawn
// as one run of the font's glyphs, without the text layout (shaping,
// eliding) that a general item needs.
#pragma once

#include <QListWidget>

class TVoltsList final : public QListWidget {
public:
    TVoltsList(int lineHeight, QWidget* parent);

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void reset() override;

private:
    qsizetype FLongest = 0; // characters of the longest line laid out
};
