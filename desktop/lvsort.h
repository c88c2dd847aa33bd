#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QHeaderView>
#include <QIcon>
#include <QTreeView>

#include <functional>

class TImageList;

// What the owner supplies for one row of a virtual list view.
struct TListItemData
{
    QString Caption;        // column 0
    QStringList SubItems;   // columns 1 and up
    int ImageIndex = -1;    // index into the view's small image list, -1 for none
    bool Bold = false;      // the row is drawn in a bold font
    QColor Background;      // the row's background; invalid: the view's own
    QColor Foreground;      // the row's text colour; invalid: the view's own
};

// The rows of a virtual list: the view stores no rows; it asks the owner for a row by index whenever it
// needs one. The row count changes only through setItemCount.
class TVirtualListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    using DataHandler = std::function<void(int row, TListItemData &item)>;

    explicit TVirtualListModel(QObject *parent = nullptr);

    void setDataHandler(DataHandler handler) { m_onData = std::move(handler); }
    void setItemCount(int count);
    int itemCount() const { return m_rowCount; }
    void addColumn(const QString &caption);
    void setColumnImage(int column, const QIcon &icon);
    void setSmallImages(const TImageList *images) { m_images = images; }
    // Forget cached row texts and announce that every row changed, so views ask for them again.
    void invalidateRows() { invalidateRows(0, m_rowCount - 1); }
    // The same for rows first..last only (clamped; an empty range only forgets the texts).
    void invalidateRows(int first, int last);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    const TListItemData &row(int row) const;

    DataHandler m_onData;
    int m_rowCount = 0;
    QStringList m_captions;
    QList<QIcon> m_columnImages;
    const TImageList *m_images = nullptr;
    // Painting asks for every column of a row in turn: one row is cached until the next invalidation.
    mutable int m_cachedRow = -1;
    mutable TListItemData m_cached;
};

// Header that draws a column's image at the right of its caption.
class TSortHeader : public QHeaderView
{
    Q_OBJECT

public:
    explicit TSortHeader(QWidget *parent);

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    QSize sectionSizeFromContents(int logicalIndex) const override;
};

// A report-style virtual list view with click-to-sort columns. The owner sorts its own data in the
// SortHandler and then refreshes the rows; the view only keeps column, direction and glyphs.
// GUI thread only.
class TListViewSort : public QTreeView
{
    Q_OBJECT

public:
    using TSortHandler = std::function<void(int Column, bool Ascending)>;

    explicit TListViewSort(QWidget *owner);
    ~TListViewSort() override;

    TVirtualListModel *Items() const { return m_model; }
    TImageList *SmallImages() const { return m_smallImages; }

    void SetSortHandler(TSortHandler handler);
    void SortBy(int Column, bool Ascending);
    void Resort();

    bool SortEnabled() const { return m_sortEnabled; }
    int SortColumn() const { return m_sortColumn; }
    bool SortAscending() const { return m_sortAscending; }
    bool WidenSortedColumn = true;
    int SortDownImage = -1; // "bmpSortUp" has the next index

    // Rows in the view; row i shows the owner's item i.
    int ItemCount() const { return m_model->itemCount(); }
    void SetItemCount(int count) { m_model->setItemCount(count); }
    // The first selected row, -1 when none is selected.
    int CurrentRow() const;
    // The row with the keyboard focus, -1 when none.
    int FocusedRow() const;
    int TopRow() const;
    // Forgets the row texts and asks again for the rows on screen only: announcing every row of a
    // large list costs the view a walk over all its rows.
    void InvalidateVisibleRows();
    // One selection range over every row: the tree view's own walks its rows one by one.
    void selectAll() override;

private:
    void LoadGlyphs();
    void ColClick(int column);
    void showGlyphs();

    TVirtualListModel *m_model;
    TImageList *m_smallImages;
    const TImageList *m_glyphImages = nullptr;
    TSortHandler m_sortHandler;
    bool m_sortEnabled = false;
    int m_sortColumn = -1;
    bool m_sortAscending = true;
};
