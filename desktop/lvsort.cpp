/*
 * Runs a virtual list view in three parts. A table model asks an owner callback for each row and
 * caches the last one. A header paints each column's image, which it reads from the model's header
 * data, at the right edge of the section. A tree view holds the sort column and direction and
 * sorts through the owner's handler. Path of a header click: ColClick, then SortBy, then
 * showGlyphs sets the column images on the model, and headerDataChanged repaints the header.
 * Resort then calls the owner's handler, and the owner refreshes the rows. A replacement selection
 * model clears large selections before replacing them.
 */
#include "desktop/lvsort.h"

#include "desktop/imagelist.h"
#include "desktop/resourcebitmaps.h"

#include <QBrush>
#include <QFont>
#include <QItemSelectionModel>
#include <QPainter>
#include <QScrollBar>

namespace {
// Width added to the newly sorted column and taken back from the previous one when
// WidenSortedColumn is set. A 100 px column grows to 128 px and later shrinks back to 100 px.
constexpr int glyphAllowance = 28;
// Gap between the glyph's right edge and the section's right edge.
constexpr int glyphMargin = 6;

// Replaces a selection by or with many ranges in two steps. To tell what changed, Qt compares every
// range of the old selection with every range of the new one: replacing 50,000 ranges (every other
// row of 100,000) by one range over all rows took 53 s, a re-sort that keeps them 90 s, and the
// other way round as long. Against an empty selection, or to an empty one, it compares nothing.
class ManyRangesSelectionModel : public QItemSelectionModel
{
public:
    using QItemSelectionModel::QItemSelectionModel;
    using QItemSelectionModel::select;

    void select(const QItemSelection &selection, QItemSelectionModel::SelectionFlags command) override
    {
        constexpr qsizetype manyRanges = 64;
        // The two-step path is taken only when the command clears, the new selection is not empty,
        // something is selected, and either side has more than 64 ranges. Replacing 40 old ranges
        // with one goes straight through; replacing 65 old ranges clears first.
        if ((command & QItemSelectionModel::Clear) && !selection.isEmpty() && hasSelection()
            && (selection.size() > manyRanges || this->selection().size() > manyRanges))
            QItemSelectionModel::select(QItemSelection(), QItemSelectionModel::Clear);
        // By now the old selection is gone, so the original command, Clear flag included, selects
        // against nothing.
        QItemSelectionModel::select(selection, command);
    }
};
} // namespace

TVirtualListModel::TVirtualListModel(QObject *parent) : QAbstractTableModel(parent) {}

void TVirtualListModel::setItemCount(int count)
{
    // A negative count is treated as 0, so setItemCount(-5) on 3 rows removes rows 0..2.
    count = std::max(count, 0);
    if (count == m_rowCount)
        return;
    // Rows are virtual: announce a change of count without touching row contents.
    if (count > m_rowCount) {
        // Going from 10 to 15 rows inserts rows 10..14. The count is updated between begin and
        // end, so views see the new rowCount when told.
        beginInsertRows({}, m_rowCount, count - 1);
        m_rowCount = count;
        endInsertRows();
    } else {
        // Going from 15 to 10 rows removes rows 10..14.
        beginRemoveRows({}, count, m_rowCount - 1);
        m_rowCount = count;
        endRemoveRows();
    }
    // The cached row may now be out of range or hold old data, so the next row() call asks the
    // handler again.
    m_cachedRow = -1;
}

void TVirtualListModel::addColumn(const QString &caption)
{
    // The new column gets index equal to the old count. An empty icon slot is added alongside so
    // m_columnImages stays as long as m_captions.
    beginInsertColumns({}, int(m_captions.size()), int(m_captions.size()));
    m_captions.append(caption);
    m_columnImages.append(QIcon());
    endInsertColumns();
}

void TVirtualListModel::setColumnImage(int column, const QIcon &icon)
{
    // Columns out of range are ignored.
    if (column < 0 || column >= m_columnImages.size())
        return;
    m_columnImages[column] = icon;
    // Tells the header to repaint this section with the new glyph.
    emit headerDataChanged(Qt::Horizontal, column, column);
}

void TVirtualListModel::invalidateRows(int first, int last)
{
    // The cache is dropped even when the clamped range turns out empty.
    m_cachedRow = -1;
    first = std::max(first, 0);
    // invalidateRows(-3, 500) on 100 rows announces 0..99. With no rows, last becomes -1 and
    // nothing is announced.
    last = std::min(last, m_rowCount - 1);
    // With no columns there is no valid index to name.
    if (first <= last && !m_captions.isEmpty())
        emit dataChanged(index(first, 0), index(last, int(m_captions.size()) - 1));
}

int TVirtualListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rowCount;
}

int TVirtualListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_captions.size());
}

const TListItemData &TVirtualListModel::row(int row) const
{
    // The handler is called only when the row changes, so the per-column and per-role calls for
    // one row reuse it. The row is reset first, so fields the handler leaves unset take defaults,
    // not the previous row's values. Without a handler the row stays empty.
    if (row != m_cachedRow) {
        m_cached = TListItemData();
        if (m_onData)
            m_onData(row, m_cached);
        m_cachedRow = row;
    }
    return m_cached;
}

QVariant TVirtualListModel::data(const QModelIndex &index, int role) const
{
    // Rows at or beyond the count get no data.
    if (!index.isValid() || index.row() >= m_rowCount)
        return {};
    if (role == Qt::DisplayRole) {
        const TListItemData &item = row(index.row());
        if (index.column() == 0)
            return item.Caption;
        // Column 1 maps to SubItems[0]. A row with two sub-items shows an empty string in column 4
        // (sub 3).
        const int sub = index.column() - 1;
        return sub < item.SubItems.size() ? item.SubItems[sub] : QString();
    }
    // Images appear only in column 0, only with an image list set, and not for index -1.
    if (role == Qt::DecorationRole && index.column() == 0 && m_images) {
        const int image = row(index.row()).ImageIndex;
        if (image >= 0)
            return m_images->Icon(image);
    }
    if (role == Qt::FontRole && row(index.row()).Bold) {
        // Only the weight is set: the view's font gives the rest.
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    // An invalid colour gives an empty variant, so the view's own colour is used.
    if (role == Qt::BackgroundRole) {
        const QColor &colour = row(index.row()).Background;
        return colour.isValid() ? QVariant(QBrush(colour)) : QVariant();
    }
    if (role == Qt::ForegroundRole) {
        const QColor &colour = row(index.row()).Foreground;
        return colour.isValid() ? QVariant(QBrush(colour)) : QVariant();
    }
    return {};
}

QVariant TVirtualListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_captions.size())
        return {};
    if (role == Qt::DisplayRole)
        return m_captions[section];
    // UserRole carries the column image, and TSortHeader reads it from here.
    if (role == Qt::UserRole)
        return m_columnImages[section];
    return {};
}

Qt::ItemFlags TVirtualListModel::flags(const QModelIndex &index) const
{
    // A flat list: saying so spares the tree view a look for children in every row it lays out.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

TSortHeader::TSortHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    // Clickable sections make the header emit sectionClicked, which the list view turns into
    // sorting.
    setSectionsClickable(true);
    setHighlightSections(false);
    setStretchLastSection(false);
    setSectionResizeMode(QHeaderView::Interactive);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void TSortHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    // The base class leaves its own clip behind; draw the glyph with the section's.
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    // The glyph comes from the model's header data under UserRole, so the header keeps no state of
    // its own.
    const QIcon glyph = model() ? model()->headerData(logicalIndex, Qt::Horizontal, Qt::UserRole).value<QIcon>()
                                : QIcon();
    if (glyph.isNull())
        return;
    const QSize size(16, 16);
    // A 16 by 16 square whose right edge is glyphMargin inside the section, centred one pixel low.
    // For a section with right edge 99, the square starts at 99 - 6 - 16 = 77.
    const QRect target(rect.right() - glyphMargin - size.width(), rect.center().y() - size.height() / 2 + 1,
                       size.width(), size.height());
    // The glyph is skipped when it would start at or left of the section's left edge. A 20 px
    // section at x 0 gives -3, so nothing is drawn.
    if (target.left() > rect.left())
        glyph.paint(painter, target);
}

QSize TSortHeader::sectionSizeFromContents(int logicalIndex) const
{
    QSize size = QHeaderView::sectionSizeFromContents(logicalIndex);
    // The height is at least 22: the 16 px glyph plus 6.
    size.setHeight(std::max(size.height(), 16 + 6));
    return size;
}

TListViewSort::TListViewSort(QWidget *owner)
    : QTreeView(owner), m_model(new TVirtualListModel(this)), m_smallImages(new TImageList(QSize(16, 16)))
{
    setHeader(new TSortHeader(this));
    setModel(m_model);
    // The default selection model is created by setModel, so this must come after it. The view
    // does not delete the model it replaces, so that is done here.
    QItemSelectionModel *standardSelection = selectionModel();
    setSelectionModel(new ManyRangesSelectionModel(m_model, this));
    delete standardSelection;
    m_model->setSmallImages(m_smallImages);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true); // rows are asked for lazily; needed for large lists
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false); // the list sorts itself: QTreeView's own sorting stays off
    header()->setSectionsClickable(true); // which setSortingEnabled(false) had turned off
    setIconSize(QSize(16, 16));
    // The sort glyphs must be in the image list before any SortBy can show them.
    LoadGlyphs();
    connect(header(), &QHeaderView::sectionClicked, this, &TListViewSort::ColClick);
}

TListViewSort::~TListViewSort()
{
    // The image list has no Qt parent and is freed here. The model is a child of the view.
    delete m_smallImages;
}

void TListViewSort::LoadGlyphs()
{
    // "bmpSortUp" is added right after "bmpSortDown", so showGlyphs finds it at SortDownImage + 1.
    m_glyphImages = m_smallImages;
    SortDownImage = AddResourceBitmap(m_smallImages, QStringLiteral("bmpSortDown"));
    AddResourceBitmap(m_smallImages, QStringLiteral("bmpSortUp"));
}

void TListViewSort::SetSortHandler(TSortHandler handler)
{
    // An empty handler turns sorting off. Any handler resets the sort to no column, ascending.
    m_sortHandler = std::move(handler);
    m_sortEnabled = bool(m_sortHandler);
    m_sortColumn = -1;
    m_sortAscending = true;
}

void TListViewSort::SortBy(int Column, bool Ascending)
{
    if (!m_sortEnabled)
        return;
    // Turning updates off means the width changes, glyph changes and re-sorted rows are painted
    // once.
    setUpdatesEnabled(false);
    const int columns = m_model->columnCount();
    // Widths move only when the column changes. If column 1 sits at 128 px and column 2 (100 px)
    // is chosen, column 1 returns to 100 px and column 2 becomes 128 px. Columns out of range,
    // such as -1, keep their width.
    if (Column != m_sortColumn) {
        if (WidenSortedColumn && m_sortColumn >= 0 && m_sortColumn < columns)
            setColumnWidth(m_sortColumn, columnWidth(m_sortColumn) - glyphAllowance);
        m_sortColumn = Column;
        if (WidenSortedColumn && Column >= 0 && Column < columns)
            setColumnWidth(Column, columnWidth(Column) + glyphAllowance);
    }
    // Also set when the column is unchanged, where only the direction may differ.
    m_sortColumn = Column;
    m_sortAscending = Ascending;
    if (m_glyphImages != m_smallImages)
        LoadGlyphs();
    showGlyphs();
    Resort();
    setUpdatesEnabled(true);
}

void TListViewSort::showGlyphs()
{
    // Without a loaded down glyph, both directions use index -1.
    const int upImage = SortDownImage >= 0 ? SortDownImage + 1 : -1;
    for (int column = 0; column < m_model->columnCount(); ++column) {
        QIcon glyph;
        // Every other column gets an empty icon, so the previously sorted column loses its glyph.
        // Ascending shows "bmpSortUp".
        if (column == m_sortColumn)
            glyph = m_smallImages->Icon(m_sortAscending ? upImage : SortDownImage);
        m_model->setColumnImage(column, glyph);
    }
}

void TListViewSort::Resort()
{
    // Does nothing until a column is chosen. The owner can call it after its data changes to apply
    // the current order again.
    if (m_sortEnabled && m_sortColumn >= 0)
        m_sortHandler(m_sortColumn, m_sortAscending);
}

void TListViewSort::ColClick(int column)
{
    if (!m_sortEnabled)
        return;
    // Clicking the sorted column while it is ascending sorts descending; any other click sorts
    // ascending. Column 2 goes ascending, then descending, then ascending again, and a click on
    // column 3 goes ascending.
    const bool ascending = !(column == m_sortColumn && m_sortAscending);
    SortBy(column, ascending);
}

int TListViewSort::CurrentRow() const
{
    int first = -1;
    // The lowest top over all ranges, so the result does not depend on the order of the ranges.
    for (const QItemSelectionRange &range : selectionModel()->selection()) {
        if (first < 0 || range.top() < first)
            first = range.top();
    }
    return first;
}

int TListViewSort::FocusedRow() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

int TListViewSort::TopRow() const
{
    // The row under the viewport's top-left pixel, or -1 when the list is empty.
    const QModelIndex top = indexAt(QPoint(1, 1));
    return top.isValid() ? top.row() : -1;
}

void TListViewSort::selectAll()
{
    const int rows = ItemCount();
    const int columns = m_model->columnCount();
    // Does nothing with no rows or columns, or when the mode does not allow several selected rows.
    if (rows == 0 || columns == 0 || selectionMode() == QAbstractItemView::SingleSelection
        || selectionMode() == QAbstractItemView::NoSelection)
        return;
    // As one range this goes through ManyRangesSelectionModel, which first clears a scattered
    // earlier selection.
    selectionModel()->select(QItemSelection(m_model->index(0, 0), m_model->index(rows - 1, columns - 1)),
                             QItemSelectionModel::ClearAndSelect);
}

void TListViewSort::InvalidateVisibleRows()
{
    const int top = TopRow();
    // The row at the viewport's last pixel line. When the list ends above it, the range runs to
    // the last row: 5 rows filling half the viewport give 0..4.
    const QModelIndex bottom = indexAt(QPoint(1, viewport()->height() - 1));
    if (top < 0)
        m_model->invalidateRows(0, -1); // no row on screen: only the cached texts go
    else
        m_model->invalidateRows(top, bottom.isValid() ? bottom.row() : ItemCount() - 1);
    viewport()->update();
}
