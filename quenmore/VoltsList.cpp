#include "VoltsList.h"

#include <QApplication>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QStyledItemDelegate>

namespace {

// Where a line's text starts in its row, as the style lays out an item's text.
int TextIndent(const QWidget* widget) {
    const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    return style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
}

// Lines of one fixed height, each drawn as one run of the glyphs of its
// characters: no shaping, no eliding. A line with a character that the font
// lacks is drawn the general way.
class TLineDelegate final : public QStyledItemDelegate {
public:
    TLineDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), FHeight(height) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), FHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        if (item.font != FFont) {
            FFont = item.font;
            FRawFont = QRawFont::fromFont(FFont);
        }
        const QList<quint32> glyphs = FRawFont.glyphIndexesForString(item.text);
        if (!FRawFont.isValid() || glyphs.contains(0u)) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const QWidget* widget = item.widget;
        const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &item, painter, widget);

        QList<QPointF> positions;
        positions.reserve(glyphs.size());
        QPointF pen;
        for (const QPointF& advance : FRawFont.advancesForGlyphIndexes(glyphs)) {
            positions.append(pen);
            pen += advance;
        }
        QGlyphRun run;
        run.setRawFont(FRawFont);
        run.setGlyphIndexes(glyphs);
        run.setPositions(positions);

        const bool selected = (item.state & QStyle::State_Selected) != 0;
        const QPalette::ColorGroup group =
            (item.state & QStyle::State_Enabled) == 0  ? QPalette::Disabled
            : (item.state & QStyle::State_Active) != 0 ? QPalette::Active
                                                       : QPalette::Inactive;
        painter->setPen(
            item.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        const qreal textHeight = FRawFont.ascent() + FRawFont.descent();
        painter->drawGlyphRun(
            QPointF(item.rect.left() + TextIndent(widget),
                    item.rect.top() + (item.rect.height() - textHeight) / 2 + FRawFont.ascent()),
            run);

        if ((item.state & QStyle::State_HasFocus) != 0) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(item);
            focus.backgroundColor =
                item.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
        }
    }

private:
    int FHeight;
    mutable QFont FFont; // the font FRawFont was made from
    mutable QRawFont FRawFont;
};

} // namespace

TVoltsList::TVoltsList(int lineHeight, QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new TLineDelegate(lineHeight, this));
    setUniformItemSizes(true);
}

void TVoltsList::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                             const QList<int>& roles) {
    // A line keeps its height whatever its text: the changed lines are
    // repainted. Only a line longer than any before may widen what the list
    // scrolls over, and so needs a new layout.
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        const qsizetype length = model()->index(row, 0).data(Qt::DisplayRole).toString().size();
        if (length > FLongest) {
            FLongest = length;
            scheduleDelayedItemsLayout();
        }
    }
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

void TVoltsList::rowsInserted(const QModelIndex& parent, int start, int end) {
    FLongest = 0;
    QListWidget::rowsInserted(parent, start, end);
}

void TVoltsList::reset() {
    FLongest = 0;
    QListWidget::reset();
}
