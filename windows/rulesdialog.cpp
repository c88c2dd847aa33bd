/*
 * Edits a rule set in a modal dialog with three tabs: two address lists (friends and blocked) and
 * an ordered list of message filters. Each AddressListPage keeps its addresses only in its
 * QListWidget. RulesDialog keeps a working copy of the filters in m_filters, whose index always
 * equals the row in m_filterList. Each filter is changed in a modal FilterDialog, which works on
 * its own copy of the conditions in the same parallel way and loads the current one into the
 * editors below its list. rules() gathers the three parts once the caller's dialog returns. When a
 * match counter is set, FilterDialog re-counts 150 ms after the last change.
 */
#include "windows/rulesdialog.h"

#include "desktop/fmwait.h"
#include "rules/addresslisttext.h"
#include "rules/rulefile.h"
#include "rules/rulepattern.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <type_traits>

namespace {
const QString CaptionRules = QStringLiteral("Rules");
const QString CaptionFriendsTab = QStringLiteral("&Friends");
const QString CaptionBlockedTab = QStringLiteral("&Blocked");
const QString CaptionFiltersTab = QStringLiteral("Fi&lters");
const QString CaptionAddEntry = QStringLiteral("&Add...");
const QString CaptionEditEntry = QStringLiteral("&Edit...");
const QString CaptionDeleteEntry = QStringLiteral("&Delete");
const QString CaptionImport = QStringLiteral("&Import...");
const QString CaptionExport = QStringLiteral("E&xport...");
const QString CaptionMoveUp = QStringLiteral("Move &Up");
const QString CaptionMoveDown = QStringLiteral("Move Do&wn");
const QString CaptionFriendsHint =
    QStringLiteral("Messages from these addresses and domains are never marked as junk or deleted by a filter.");
const QString CaptionBlockedHint = QStringLiteral("Messages from these addresses and domains are marked Blocked.");
const QString CaptionFiltersHint = QStringLiteral("The first filter that is on and matches a message decides.");
const QString CaptionFilterColumn = QStringLiteral("Filter");
const QString CaptionActionColumn = QStringLiteral("Action");
// %1 is the page's list name ("Friends" or "Blocked"), as in the Add, Edit, Import and Export
// captions below.
const QString CaptionImportList = QStringLiteral("Import %1");
const QString CaptionExportList = QStringLiteral("Export %1");
const QString CaptionListFiles = QStringLiteral("Text files (*.txt);;All files (*)");
const QString CaptionAddAddress = QStringLiteral("Add to %1");
const QString CaptionEditAddress = QStringLiteral("Edit in %1");
const QString CaptionAddressPrompt = QStringLiteral("&Address (name@example.org) or domain (@example.org):");
// %1 is the text addressEntryProblem returned for the entry.
const QString MsgAddressWrong = QStringLiteral("This is not one address or @domain: %1.");
const QString MsgAddressListed = QStringLiteral("%1 is in the list already.");
const QString MsgListFull = QStringLiteral("The list holds %1 addresses, as many as it can.");
// %1 is the chosen file name; %2 is the reader's error or MsgImportTooMany.
const QString MsgImportFailed = QStringLiteral("Nothing was imported from %1.\n\n%2");
const QString MsgImportTooMany = QStringLiteral("The list would hold more than %1 addresses.");
const QString MsgFiltersFull = QStringLiteral("There are %1 filters, as many as the rules can hold.");

const QString CaptionFilter = QStringLiteral("Filter");
const QString CaptionName = QStringLiteral("&Name:");
const QString CaptionEnabled = QStringLiteral("&Enabled");
const QString CaptionMatchAll = QStringLiteral("Match &all conditions");
const QString CaptionMatchAny = QStringLiteral("Match an&y condition");
const QString CaptionConditions = QStringLiteral("Con&ditions:");
const QString CaptionFieldColumn = QStringLiteral("Field");
const QString CaptionOperatorColumn = QStringLiteral("Operator");
const QString CaptionValueColumn = QStringLiteral("Value");
const QString CaptionAddCondition = QStringLiteral("Add condi&tion");
const QString CaptionRemoveCondition = QStringLiteral("&Remove condition");
const QString CaptionField = QStringLiteral("&Field:");
const QString CaptionOperator = QStringLiteral("O&perator:");
const QString CaptionValue = QStringLiteral("&Value:");
const QString CaptionAction = QStringLiteral("Act&ion:");
const QString HintNumber = QStringLiteral("a whole number; a size may end in K, M or G");
const QString HintYesNo = QStringLiteral("yes or no");
const QString HintPattern = QStringLiteral("a regular expression");
const QString MsgNameEmpty = QStringLiteral("Enter a name for the filter.");
const QString MsgNameTooLong = QStringLiteral("The name is longer than %1 characters.");
const QString MsgNoCondition = QStringLiteral("Add at least one condition.");
const QString MsgConditionsFull = QStringLiteral("A filter holds at most %1 conditions.");
const QString MsgValueTooLong = QStringLiteral("Condition %1: the value is longer than %2 characters.");
const QString MsgValueEmpty = QStringLiteral("Condition %1: enter a value; an empty one would match every message.");
const QString MsgNumberOperator =
    QStringLiteral("Condition %1: %2 is compared as a number: use is, greater than or less than.");
const QString MsgTextOperator =
    QStringLiteral("Condition %1: greater than and less than compare numbers: use them with Size or Age.");
const QString MsgNotNumber = QStringLiteral("Condition %1: %2 needs a whole number (a size may end in K, M or G).");
const QString MsgPatternWrong = QStringLiteral("Condition %1: the regular expression does not compile: %2");

// The wait after the last change before the match count is recomputed. Each change restarts a
// single-shot timer, so a value typed in quickly is counted once, 150 ms after its last key.
constexpr int MatchCountDelayMs = 150;

struct RuleFieldCaption
{
    RuleField field;
    const char16_t *caption;
};
// The row order is the combo box order: FilterDialog adds these captions in this order, so combo
// index i stands for RuleFieldCaptions[i].field, both when loading a condition and when writing it
// back.
constexpr RuleFieldCaption RuleFieldCaptions[] = {
    {RuleField::From, u"From"},
    {RuleField::To, u"To"},
    {RuleField::Cc, u"Cc"},
    {RuleField::ReplyTo, u"Reply-To"},
    {RuleField::Subject, u"Subject"},
    {RuleField::ListId, u"List-Id"},
    {RuleField::ReturnPath, u"Return-Path"},
    {RuleField::SpamStatus, u"Spam status (X-Spam-Flag / X-Spam-Status)"},
    {RuleField::Size, u"Size (bytes)"},
    {RuleField::HasAttachment, u"Has attachment"},
    {RuleField::AgeDays, u"Age (days)"},
    {RuleField::NameHoldsOtherAddress, u"Display name holds another address"},
};

struct RuleOperatorCaption
{
    RuleOperator op;
    const char16_t *caption;
};
// The same row-equals-combo-index rule as RuleFieldCaptions, for the operator combo box.
constexpr RuleOperatorCaption RuleOperatorCaptions[] = {
    {RuleOperator::Contains, u"contains"},
    {RuleOperator::DoesNotContain, u"does not contain"},
    {RuleOperator::Is, u"is"},
    {RuleOperator::StartsWith, u"starts with"},
    {RuleOperator::EndsWith, u"ends with"},
    {RuleOperator::Matches, u"matches regular expression"},
    {RuleOperator::GreaterThan, u"greater than"},
    {RuleOperator::LessThan, u"less than"},
};

struct RuleActionCaption
{
    RuleAction action;
    const char16_t *caption;
};
// The same row-equals-combo-index rule, for the action combo box; filter() reads the action back
// through this table.
constexpr RuleActionCaption RuleActionCaptions[] = {
    {RuleAction::Friend, u"Friend"},
    {RuleAction::Junk, u"Junk"},
    {RuleAction::Delete, u"Delete"},
};

// Finds the row of value by a linear search. The member compared is chosen at compile time from
// Value's type: field for RuleField, op for RuleOperator, action for anything else. For example,
// captionRow(RuleOperatorCaptions, RuleOperator::Is) is 2. A value that no row holds gives the
// table's size.
template<typename Table, typename Value>
int captionRow(const Table &table, Value value)
{
    const auto found = std::find_if(std::begin(table), std::end(table), [value](const auto &row) {
        if constexpr (std::is_same_v<Value, RuleField>)
            return row.field == value;
        else if constexpr (std::is_same_v<Value, RuleOperator>)
            return row.op == value;
        else
            return row.action == value;
    });
    return int(found - std::begin(table));
}

// The displayed text of a field, as shown in the condition list's first column and in validation
// messages.
QString fieldCaption(RuleField field)
{
    return QString::fromUtf16(RuleFieldCaptions[captionRow(RuleFieldCaptions, field)].caption);
}

QString operatorCaption(RuleOperator op)
{
    return QString::fromUtf16(RuleOperatorCaptions[captionRow(RuleOperatorCaptions, op)].caption);
}

QString actionCaption(RuleAction action)
{
    return QString::fromUtf16(RuleActionCaptions[captionRow(RuleActionCaptions, action)].caption);
}

// Size and AgeDays hold numbers. validate() pairs this overload with the operator one to refuse
// text operators on numbers and number operators on text.
bool comparesNumbers(RuleField field)
{
    return field == RuleField::Size || field == RuleField::AgeDays;
}

// GreaterThan and LessThan compare numbers, so validate() accepts them only with a field for which
// the other overload is true.
bool comparesNumbers(RuleOperator op)
{
    return op == RuleOperator::GreaterThan || op == RuleOperator::LessThan;
}

// setAutoDefault(false) keeps a focused button from becoming the default. Enter in a dialog then
// goes to its OK button, or to a RuleListKeys filter when a list has the focus.
QPushButton *ruleButton(const QString &caption, const char *objectName, QWidget *parent)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(objectName));
    button->setAutoDefault(false);
    return button;
}

// The keys of a rules list: Insert adds, Delete deletes, Enter and F2 edit, Ctrl+Up and Ctrl+Down
// move. A list view passes Enter on to the dialog, which would press OK.
class RuleListKeys : public QObject
{
public:
    // A handler left empty leaves its key to the list: eventFilter returns false when the chosen
    // action is empty.
    std::function<void()> add;
    std::function<void()> edit;
    std::function<void()> remove;
    // Set only for the filter list; without it, Ctrl+Up and Ctrl+Down reach the list unchanged.
    std::function<void(int)> move;

    // Parented to the list, so the filter is deleted along with it.
    explicit RuleListKeys(QWidget *list) : QObject(list) { list->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const auto *key = static_cast<QKeyEvent *>(event);
        // The keypad flag is dropped so that keypad Enter and the keypad arrows count as the plain
        // keys.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        std::function<void()> action;
        if (modifiers == Qt::NoModifier) {
            switch (key->key()) {
            case Qt::Key_Insert:
                action = add;
                break;
            case Qt::Key_Delete:
                action = remove;
                break;
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_F2:
                action = edit;
                break;
            default:
                break;
            }
        } else if (modifiers == Qt::ControlModifier && move
                   && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            const int by = key->key() == Qt::Key_Up ? -1 : 1;
            // Turns move into a no-argument action: -1 for Up, 1 for Down.
            action = [this, by] { move(by); };
        }
        // Not one of these keys, or its handler is empty: the list handles the key as usual.
        if (!action)
            return false;
        action();
        // Consumed, so Enter edits the entry instead of reaching the dialog's OK button.
        return true;
    }
};

// Asks for one address or @domain; OK only with one that problemOf() finds nothing wrong with.
class AddressEntryDialog : public QDialog
{
public:
    AddressEntryDialog(const QString &caption, const QString &address, std::function<QString(const QString &)> problemOf,
                       QWidget *parent)
        : QDialog(parent), m_problemOf(std::move(problemOf))
    {
        setObjectName(QStringLiteral("AddressDialog"));
        setWindowTitle(caption);
        auto *prompt = new QLabel(CaptionAddressPrompt, this);
        m_address = new QLineEdit(address, this);
        m_address->setObjectName(QStringLiteral("EdAddress"));
        // Wide enough for about 50 average characters.
        m_address->setMinimumWidth(fontMetrics().averageCharWidth() * 50);
        prompt->setBuddy(m_address);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(prompt);
        layout->addWidget(m_address);
        layout->addWidget(buttons);
        // The dialog takes its layout's size and cannot be resized.
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }

    // Trimmed, so the check and the list both get the address without surrounding spaces.
    QString address() const { return m_address->text().trimmed(); }

    // OK stays refused while problemOf has something to say: the focus goes back to the field, the
    // error is shown and the dialog stays open. Cancel always closes.
    void done(int result) override
    {
        if (result == Accepted) {
            const QString problem = m_problemOf(address());
            if (!problem.isEmpty()) {
                m_address->setFocus();
                StandardMessageDialog(problem, TMsgDlgType::mtError, mbOK);
                return;
            }
        }
        QDialog::done(result);
    }

private:
    QLineEdit *m_address;
    std::function<QString(const QString &)> m_problemOf;
};
} // namespace

// One of the two address lists, with its buttons.
class RulesDialog::AddressListPage : public QWidget
{
public:
    // Fills the list from addresses in their given order and wires the buttons, a double click and
    // the RuleListKeys keys to the same add, edit and delete methods.
    AddressListPage(RulesDialog *dialog, const QString &listName, const QString &hint, const QStringList &addresses)
        : QWidget(dialog), m_dialog(dialog), m_listName(listName)
    {
        // For example "FriendsPage".
        setObjectName(listName + QStringLiteral("Page"));
        auto *hintLabel = new QLabel(hint, this);
        hintLabel->setWordWrap(true);
        m_list = new QListWidget(this);
        m_list->setObjectName(QStringLiteral("LvAddresses"));
        m_list->setUniformItemSizes(true); // lists of 100,000 addresses stay quick
        m_list->addItems(addresses);
        // The first entry starts as the current one, so Edit and Delete are usable at once.
        if (m_list->count() > 0)
            m_list->setCurrentRow(0);
        hintLabel->setBuddy(m_list);

        auto *add = ruleButton(CaptionAddEntry, "BtnAdd", this);
        m_edit = ruleButton(CaptionEditEntry, "BtnEdit", this);
        m_delete = ruleButton(CaptionDeleteEntry, "BtnDelete", this);
        auto *import = ruleButton(CaptionImport, "BtnImport", this);
        m_export = ruleButton(CaptionExport, "BtnExport", this);
        connect(add, &QPushButton::clicked, this, [this] { addAddress(); });
        connect(m_edit, &QPushButton::clicked, this, [this] { editAddress(); });
        connect(m_delete, &QPushButton::clicked, this, [this] { deleteAddress(); });
        connect(import, &QPushButton::clicked, this, [this] { importList(); });
        connect(m_export, &QPushButton::clicked, this, [this] { exportList(); });
        connect(m_list, &QListWidget::currentRowChanged, this, [this] { showButtons(); });
        connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { editAddress(); });
        // Owned by m_list. move is left empty, so Ctrl+arrows keep their usual list behaviour
        // here.
        auto *keys = new RuleListKeys(m_list);
        keys->add = [this] { addAddress(); };
        keys->edit = [this] { editAddress(); };
        keys->remove = [this] { deleteAddress(); };

        auto *buttons = new QVBoxLayout;
        for (QPushButton *button : {add, m_edit, m_delete})
            buttons->addWidget(button);
        buttons->addSpacing(fontMetrics().height());
        buttons->addWidget(import);
        buttons->addWidget(m_export);
        buttons->addStretch();
        auto *grid = new QGridLayout(this);
        grid->addWidget(hintLabel, 0, 0, 1, 2);
        grid->addWidget(m_list, 1, 0);
        grid->addLayout(buttons, 1, 1);
        // Sets the buttons for the starting state, since currentRowChanged may not fire for it.
        showButtons();
    }

    // The entries in row order, as shown; what they hold was trimmed when they were entered.
    QStringList addresses() const
    {
        QStringList list;
        list.reserve(m_list->count());
        for (int row = 0; row < m_list->count(); ++row)
            list.append(m_list->item(row)->text());
        return list;
    }

private:
    // Why address may not take the place of row (-1: a new one).
    QString problemOf(const QString &address, int row) const
    {
        const QString problem = addressEntryProblem(address);
        if (!problem.isEmpty())
            return MsgAddressWrong.arg(problem);
        for (int other = 0; other < m_list->count(); ++other) {
            if (other != row && m_list->item(other)->text().trimmed().compare(address, Qt::CaseInsensitive) == 0)
                return MsgAddressListed.arg(address);
        }
        return {};
    }

    void addAddress()
    {
        // Refused before the dialog opens, so the user types nothing that would be lost.
        if (m_list->count() >= MaxRuleAddresses) {
            StandardMessageDialog(MsgListFull.arg(MaxRuleAddresses), TMsgDlgType::mtError, mbOK);
            return;
        }
        // -1 compares against every row.
        AddressEntryDialog entry(CaptionAddAddress.arg(m_listName), QString(),
                                 [this](const QString &address) { return problemOf(address, -1); }, this);
        if (entry.exec() == QDialog::Accepted) {
            m_list->addItem(entry.address());
            // The new address goes last and becomes the current one.
            m_list->setCurrentRow(m_list->count() - 1);
        }
        m_list->setFocus();
    }

    void editAddress()
    {
        const int row = m_list->currentRow();
        if (row < 0)
            return;
        // row is captured for the duplicate check; the list cannot change while this modal dialog
        // is open.
        AddressEntryDialog entry(CaptionEditAddress.arg(m_listName), m_list->item(row)->text(),
                                 [this, row](const QString &address) { return problemOf(address, row); }, this);
        if (entry.exec() == QDialog::Accepted)
            m_list->item(row)->setText(entry.address());
        m_list->setFocus();
    }

    void deleteAddress()
    {
        const int row = m_list->currentRow();
        if (row < 0)
            return;
        // takeItem hands the item over, and deleting it frees it. showButtons then also disables
        // Export when the list has become empty.
        delete m_list->takeItem(row);
        showButtons();
        m_list->setFocus();
    }

    void importList()
    {
        // An empty name means the choice was cancelled.
        const QString fileName = m_dialog->chooseFile(CaptionImportList.arg(m_listName), false);
        if (fileName.isEmpty())
            return;
        const AddressListRead read = readAddressListFile(fileName);
        const QStringList existing = addresses();
        // Merged only after a successful read. The entries of merged past existing.size() are
        // taken as the new ones below.
        const QStringList merged = read.error.isEmpty() ? mergeAddressLists(existing, read.addresses) : QStringList();
        // A read error comes first; otherwise the merged list must fit MaxRuleAddresses, or
        // nothing at all is imported.
        const QString error = !read.error.isEmpty()            ? read.error
                              : merged.size() > MaxRuleAddresses ? MsgImportTooMany.arg(MaxRuleAddresses)
                                                                 : QString();
        if (!error.isEmpty()) {
            StandardMessageDialog(MsgImportFailed.arg(fileName, error), TMsgDlgType::mtError, mbOK);
            return;
        }
        // For example, with 3 existing entries and 5 merged, rows 3 and 4 are added and row 3
        // becomes current. With nothing new, the current row stays as it was.
        m_list->addItems(merged.mid(existing.size()));
        if (merged.size() > existing.size())
            m_list->setCurrentRow(int(existing.size()));
        m_list->setFocus();
    }

    void exportList()
    {
        const QString fileName = m_dialog->chooseFile(CaptionExportList.arg(m_listName), true);
        QString error;
        // An empty name (cancelled) writes nothing; only a failed write shows its error.
        if (!fileName.isEmpty() && !writeAddressListFile(fileName, addresses(), &error))
            StandardMessageDialog(error, TMsgDlgType::mtError, mbOK);
    }

    // Edit and Delete need a current row; Export needs at least one entry.
    void showButtons()
    {
        const bool current = m_list->currentRow() >= 0;
        m_edit->setEnabled(current);
        m_delete->setEnabled(current);
        m_export->setEnabled(m_list->count() > 0);
    }

    RulesDialog *m_dialog;
    QString m_listName;
    QListWidget *m_list;
    QPushButton *m_edit;
    QPushButton *m_delete;
    QPushButton *m_export;
};

// Works on a copy of the conditions in m_conditions; the caller gets the edited filter only
// through filter(). Builds the editors, fills them, sets the tab order and column widths, and
// wires the signals last.
FilterDialog::FilterDialog(const MessageFilter &filter, QWidget *parent)
    : QDialog(parent), m_conditions(filter.conditions), m_countDelay(new QTimer(this))
{
    setObjectName(QStringLiteral("FilterDialog"));
    setWindowTitle(CaptionFilter);

    m_name = new QLineEdit(filter.name, this);
    m_name->setObjectName(QStringLiteral("EdName"));
    auto *nameLabel = new QLabel(CaptionName, this);
    nameLabel->setBuddy(m_name);
    m_enabled = new QCheckBox(CaptionEnabled, this);
    m_enabled->setObjectName(QStringLiteral("ChkEnabled"));
    m_enabled->setChecked(filter.enabled);
    m_matchAll = new QRadioButton(CaptionMatchAll, this);
    m_matchAll->setObjectName(QStringLiteral("RbMatchAll"));
    m_matchAny = new QRadioButton(CaptionMatchAny, this);
    m_matchAny->setObjectName(QStringLiteral("RbMatchAny"));
    (filter.matchAll ? m_matchAll : m_matchAny)->setChecked(true);
    auto *matchGroup = new QButtonGroup(this);
    matchGroup->addButton(m_matchAll);
    matchGroup->addButton(m_matchAny);

    auto *conditionsLabel = new QLabel(CaptionConditions, this);
    m_conditionList = new QTreeWidget(this);
    m_conditionList->setObjectName(QStringLiteral("LvConditions"));
    m_conditionList->setHeaderLabels({CaptionFieldColumn, CaptionOperatorColumn, CaptionValueColumn});
    m_conditionList->setRootIsDecorated(false);
    // No editing in place: conditions are changed through the combo boxes and the field below the
    // list.
    m_conditionList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_conditionList->setMinimumHeight(fontMetrics().height() * 8);
    conditionsLabel->setBuddy(m_conditionList);
    // One empty item per condition, keeping tree row equal to index in m_conditions. Their texts
    // are filled in later by showCondition, once m_value exists.
    for (int row = 0; row < m_conditions.size(); ++row)
        new QTreeWidgetItem(m_conditionList);
    m_addCondition = ruleButton(CaptionAddCondition, "BtnAddCondition", this);
    m_removeCondition = ruleButton(CaptionRemoveCondition, "BtnRemoveCondition", this);

    m_field = new QComboBox(this);
    m_field->setObjectName(QStringLiteral("CobField"));
    // Added in table order, so the combo index is the table row (see RuleFieldCaptions).
    for (const RuleFieldCaption &row : RuleFieldCaptions)
        m_field->addItem(QString::fromUtf16(row.caption));
    m_operator = new QComboBox(this);
    m_operator->setObjectName(QStringLiteral("CobOperator"));
    for (const RuleOperatorCaption &row : RuleOperatorCaptions)
        m_operator->addItem(QString::fromUtf16(row.caption));
    m_value = new QLineEdit(this);
    m_value->setObjectName(QStringLiteral("EdValue"));
    m_value->setClearButtonEnabled(true);
    auto *fieldLabel = new QLabel(CaptionField, this);
    fieldLabel->setBuddy(m_field);
    auto *operatorLabel = new QLabel(CaptionOperator, this);
    operatorLabel->setBuddy(m_operator);
    auto *valueLabel = new QLabel(CaptionValue, this);
    valueLabel->setBuddy(m_value);

    m_action = new QComboBox(this);
    m_action->setObjectName(QStringLiteral("CobAction"));
    for (const RuleActionCaption &row : RuleActionCaptions)
        m_action->addItem(QString::fromUtf16(row.caption));
    // An action no row holds would give the table's size here.
    m_action->setCurrentIndex(captionRow(RuleActionCaptions, filter.action));
    auto *actionLabel = new QLabel(CaptionAction, this);
    actionLabel->setBuddy(m_action);

    m_matchCount = new QLabel(this);
    m_matchCount->setObjectName(QStringLiteral("LbMatchCount"));
    m_matchCount->setWordWrap(true);
    m_matchCount->setTextFormat(Qt::PlainText);
    // Shown only when setMatchCounter provides a counter.
    m_matchCount->hide();
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *top = new QFormLayout;
    top->addRow(nameLabel, m_name);
    top->addRow(QString(), m_enabled);
    auto *matchRow = new QHBoxLayout;
    matchRow->addWidget(m_matchAll);
    matchRow->addWidget(m_matchAny);
    matchRow->addStretch();
    top->addRow(QString(), matchRow);

    auto *conditionButtons = new QVBoxLayout;
    conditionButtons->addWidget(m_addCondition);
    conditionButtons->addWidget(m_removeCondition);
    conditionButtons->addStretch();
    auto *conditionEditors = new QGridLayout;
    conditionEditors->addWidget(fieldLabel, 0, 0);
    conditionEditors->addWidget(m_field, 0, 1);
    conditionEditors->addWidget(operatorLabel, 0, 2);
    conditionEditors->addWidget(m_operator, 0, 3);
    conditionEditors->addWidget(valueLabel, 1, 0);
    conditionEditors->addWidget(m_value, 1, 1, 1, 3);
    conditionEditors->setColumnStretch(1, 1);
    conditionEditors->setColumnStretch(3, 1);
    auto *conditions = new QGridLayout;
    conditions->addWidget(conditionsLabel, 0, 0, 1, 2);
    conditions->addWidget(m_conditionList, 1, 0);
    conditions->addLayout(conditionButtons, 1, 1);
    conditions->addLayout(conditionEditors, 2, 0);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(actionLabel);
    bottom->addWidget(m_action);
    bottom->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(conditions, 1);
    layout->addLayout(bottom);
    layout->addWidget(m_matchCount);
    layout->addWidget(buttons);

    setTabOrder(m_name, m_enabled);
    setTabOrder(m_enabled, m_matchAll);
    setTabOrder(m_matchAll, m_matchAny);
    setTabOrder(m_matchAny, m_conditionList);
    setTabOrder(m_conditionList, m_addCondition);
    setTabOrder(m_addCondition, m_removeCondition);
    setTabOrder(m_removeCondition, m_field);
    setTabOrder(m_field, m_operator);
    setTabOrder(m_operator, m_value);
    setTabOrder(m_value, m_action);
    setTabOrder(m_action, buttons);

    for (int row = 0; row < m_conditions.size(); ++row)
        showCondition(row);
    // Wide enough for every field and operator even while the list is empty.
    int fieldWidth = 0;
    for (const RuleFieldCaption &row : RuleFieldCaptions)
        fieldWidth = std::max(fieldWidth, fontMetrics().horizontalAdvance(QString::fromUtf16(row.caption)));
    int operatorWidth = 0;
    for (const RuleOperatorCaption &row : RuleOperatorCaptions)
        operatorWidth = std::max(operatorWidth, fontMetrics().horizontalAdvance(QString::fromUtf16(row.caption)));
    // Three average characters of room beside the widest caption in each column.
    const int padding = fontMetrics().averageCharWidth() * 3;
    m_conditionList->setColumnWidth(0, fieldWidth + padding);
    m_conditionList->setColumnWidth(1, operatorWidth + padding);
    // Room for both fixed columns plus about 30 characters of value.
    m_conditionList->setMinimumWidth(fieldWidth + operatorWidth + padding * 2 + fontMetrics().averageCharWidth() * 30);

    connect(m_addCondition, &QPushButton::clicked, this, &FilterDialog::addCondition);
    connect(m_removeCondition, &QPushButton::clicked, this, &FilterDialog::removeCondition);
    auto *keys = new RuleListKeys(m_conditionList);
    keys->add = [this] { addCondition(); };
    keys->remove = [this] { removeCondition(); };
    // Conditions are edited below the list, so Enter, F2 and a double click move the focus to the
    // value.
    keys->edit = [this] { m_value->setFocus(); };
    connect(m_conditionList, &QTreeWidget::itemDoubleClicked, this, [this] { m_value->setFocus(); });
    connect(m_conditionList, &QTreeWidget::currentItemChanged, this, &FilterDialog::conditionSelected);
    // Every editor change is written back to the current condition at once; conditionSelected
    // blocks these signals while it loads a condition.
    connect(m_field, &QComboBox::currentIndexChanged, this, &FilterDialog::conditionEdited);
    connect(m_operator, &QComboBox::currentIndexChanged, this, &FilterDialog::conditionEdited);
    connect(m_value, &QLineEdit::textChanged, this, &FilterDialog::conditionEdited);
    connect(m_name, &QLineEdit::textChanged, this, &FilterDialog::changed);
    connect(m_enabled, &QCheckBox::toggled, this, &FilterDialog::changed);
    connect(m_matchAll, &QRadioButton::toggled, this, &FilterDialog::changed);
    // Changes outside the conditions only restart the match count.
    connect(m_action, &QComboBox::currentIndexChanged, this, &FilterDialog::changed);

    m_countDelay->setSingleShot(true);
    m_countDelay->setInterval(MatchCountDelayMs);
    connect(m_countDelay, &QTimer::timeout, this, &FilterDialog::showMatchCount);

    // Selecting the first condition triggers conditionSelected through the signal. The explicit
    // call covers an empty list, where no item becomes current and the editors must be disabled.
    m_conditionList->setCurrentItem(m_conditionList->topLevelItem(0));
    conditionSelected();
    m_name->setFocus();
    resize(sizeHint());
}

// Builds the result from the widgets and the edited copy of the conditions; the action is the
// table row at the combo's index.
MessageFilter FilterDialog::filter() const
{
    MessageFilter filter;
    filter.name = m_name->text();
    filter.enabled = m_enabled->isChecked();
    filter.matchAll = m_matchAll->isChecked();
    filter.conditions = m_conditions;
    filter.action = RuleActionCaptions[m_action->currentIndex()].action;
    return filter;
}

// An empty counter hides the label. A non-empty one clears it and schedules the first count after
// MatchCountDelayMs.
void FilterDialog::setMatchCounter(FilterMatchCounter counter)
{
    m_counter = std::move(counter);
    m_matchCount->setVisible(bool(m_counter));
    m_matchCount->clear();
    if (m_counter)
        m_countDelay->start();
}

// OK keeps the dialog open while validate() fails. The timer is stopped so that no count runs once
// the dialog has closed.
void FilterDialog::done(int result)
{
    if (result == Accepted && !validate())
        return;
    m_countDelay->stop();
    QDialog::done(result);
}

// Appends to m_conditions and to the tree together, so both stay in step.
void FilterDialog::addCondition()
{
    if (m_conditions.size() >= MaxRuleConditions) {
        StandardMessageDialog(MsgConditionsFull.arg(MaxRuleConditions), TMsgDlgType::mtError, mbOK);
        return;
    }
    m_conditions.append(RuleCondition());
    new QTreeWidgetItem(m_conditionList);
    showCondition(int(m_conditions.size()) - 1);
    // Making it current triggers conditionSelected, which loads the new condition into the
    // editors.
    m_conditionList->setCurrentItem(m_conditionList->topLevelItem(int(m_conditions.size()) - 1));
    m_value->setFocus();
    changed();
}

void FilterDialog::removeCondition()
{
    const int row = m_conditionList->indexOfTopLevelItem(m_conditionList->currentItem());
    if (row < 0)
        return;
    // The list picks its next current item while the removed one is still in it.
    delete m_conditionList->takeTopLevelItem(row);
    // Removed from m_conditions only after the tree row is gone. The explicit conditionSelected
    // then reloads the editors now that both hold the same rows, for example showing the old third
    // of three conditions, now at index 1, after the second is removed.
    m_conditions.removeAt(row);
    conditionSelected();
    m_conditionList->setFocus();
    changed();
}

// Loads the current condition into the editors below the list.
void FilterDialog::conditionSelected()
{
    // The range check covers the moment during removal when the tree and m_conditions briefly
    // differ in length.
    const int row = m_conditionList->indexOfTopLevelItem(m_conditionList->currentItem());
    const bool current = row >= 0 && row < m_conditions.size();
    for (QWidget *editor : std::initializer_list<QWidget *>{m_field, m_operator, m_value, m_removeCondition})
        editor->setEnabled(current);
    // Blocked so that loading does not call conditionEdited, which would write back a half-loaded
    // condition (the new field with the old operator). Index -1 leaves a combo blank when there is
    // no current condition.
    const QSignalBlocker fieldBlock(m_field), operatorBlock(m_operator), valueBlock(m_value);
    m_field->setCurrentIndex(current ? captionRow(RuleFieldCaptions, m_conditions.at(row).field) : -1);
    m_operator->setCurrentIndex(current ? captionRow(RuleOperatorCaptions, m_conditions.at(row).op) : -1);
    m_value->setText(current ? m_conditions.at(row).value : QString());
    // Sets the placeholder for the loaded condition.
    if (current)
        showCondition(row);
}

// Writes row's three texts into its tree item. Only the current row also sets the value field's
// placeholder.
void FilterDialog::showCondition(int row)
{
    const RuleCondition &condition = m_conditions.at(row);
    QTreeWidgetItem *item = m_conditionList->topLevelItem(row);
    item->setText(0, fieldCaption(condition.field));
    item->setText(1, operatorCaption(condition.op));
    item->setText(2, condition.value);
    if (item != m_conditionList->currentItem())
        return;
    // For example, Subject with "greater than" gets the number hint, Has attachment gets "yes or
    // no", and "matches regular expression" gets the pattern hint. Other pairs get no placeholder.
    m_value->setPlaceholderText(comparesNumbers(condition.field) || comparesNumbers(condition.op) ? HintNumber
                                : condition.field == RuleField::HasAttachment
                                        || condition.field == RuleField::NameHoldsOtherAddress
                                    ? HintYesNo
                                : condition.op == RuleOperator::Matches ? HintPattern
                                                                        : QString());
}

// Ignored while there is no current row or a combo is blank. Otherwise all three editors are
// copied into the current condition, whichever one changed.
void FilterDialog::conditionEdited()
{
    const int row = m_conditionList->indexOfTopLevelItem(m_conditionList->currentItem());
    if (row < 0 || m_field->currentIndex() < 0 || m_operator->currentIndex() < 0)
        return;
    RuleCondition &condition = m_conditions[row];
    condition.field = RuleFieldCaptions[m_field->currentIndex()].field;
    condition.op = RuleOperatorCaptions[m_operator->currentIndex()].op;
    condition.value = m_value->text();
    showCondition(row);
    changed();
}

// Restarts the single-shot delay, so only the last of a burst of changes is counted; nothing
// happens without a counter.
void FilterDialog::changed()
{
    if (m_counter)
        m_countDelay->start();
}

// Counted as if enabled, so a filter that is switched off still shows how many messages it would
// match. The counter runs on the GUI thread, and its text is shown as plain text.
void FilterDialog::showMatchCount()
{
    MessageFilter counted = filter();
    counted.enabled = true;
    m_matchCount->setText(m_counter(counted));
}

// Returns false so that validate() can end with return refuse(...).
bool FilterDialog::refuse(QWidget *field, const QString &message)
{
    field->setFocus();
    StandardMessageDialog(message, TMsgDlgType::mtError, mbOK);
    return false;
}

// The name is checked first: blank once trimmed, then its untrimmed length. Then at least one
// condition, then each condition in order. The first failing condition becomes current, and the
// focus goes to the operator for an operator mismatch and to the value otherwise. For example,
// Size with "contains" is refused as an operator problem before its value is looked at.
bool FilterDialog::validate()
{
    if (m_name->text().trimmed().isEmpty())
        return refuse(m_name, MsgNameEmpty);
    if (m_name->text().size() > MaxRuleTextLength)
        return refuse(m_name, MsgNameTooLong.arg(MaxRuleTextLength));
    if (m_conditions.isEmpty())
        return refuse(m_addCondition, MsgNoCondition);
    for (int row = 0; row < m_conditions.size(); ++row) {
        const RuleCondition &condition = m_conditions.at(row);
        const int number = row + 1;
        QString problem;
        QWidget *field = m_value;
        if (condition.value.size() > MaxRuleTextLength) {
            // The number is filled in first, then the limit.
            problem = MsgValueTooLong.arg(number).arg(MaxRuleTextLength);
        } else if (comparesNumbers(condition.field) && condition.op != RuleOperator::Is
                   && !comparesNumbers(condition.op)) {
            problem = MsgNumberOperator.arg(number).arg(fieldCaption(condition.field));
            field = m_operator;
        } else if (!comparesNumbers(condition.field) && comparesNumbers(condition.op)) {
            problem = MsgTextOperator.arg(number);
            field = m_operator;
        } else if (comparesNumbers(condition.field) && !parseRuleNumber(condition.value)) {
            problem = MsgNotNumber.arg(number).arg(fieldCaption(condition.field));
        } else if (condition.value.isEmpty() && condition.op != RuleOperator::Is) {
            problem = MsgValueEmpty.arg(number);
        } else if (condition.op == RuleOperator::Matches) {
            // The pattern is compiled here only to report its error before OK is accepted.
            const RulePattern pattern(condition.value);
            if (!pattern.isValid())
                problem = MsgPatternWrong.arg(number).arg(pattern.errorString());
        }
        if (!problem.isEmpty()) {
            m_conditionList->setCurrentItem(m_conditionList->topLevelItem(row));
            return refuse(field, problem);
        }
    }
    return true;
}

// Works on a copy of the filters in m_filters; the address pages keep their own lists. The caller
// gets the result only through rules().
RulesDialog::RulesDialog(const RuleSet &rules, QWidget *parent) : QDialog(parent), m_filters(rules.filters)
{
    setObjectName(QStringLiteral("RulesDialog"));
    setWindowTitle(CaptionRules);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("Tabs"));
    // "Friends" and "Blocked" fill %1 in the page's captions and name the pages' objects.
    m_friends = new AddressListPage(this, QStringLiteral("Friends"), CaptionFriendsHint, rules.friends);
    m_blocked = new AddressListPage(this, QStringLiteral("Blocked"), CaptionBlockedHint, rules.blocked);
    m_tabs->addTab(m_friends, CaptionFriendsTab);
    m_tabs->addTab(m_blocked, CaptionBlockedTab);
    m_tabs->addTab(createFiltersPage(), CaptionFiltersTab);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(buttons);
    setTabOrder(m_tabs, buttons);
    m_friends->findChild<QListWidget *>()->setFocus();
    // At least 80 average characters wide and 26 lines high.
    resize(sizeHint().expandedTo(QSize(fontMetrics().averageCharWidth() * 80, fontMetrics().height() * 26)));
}

QWidget *RulesDialog::createFiltersPage()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("FiltersPage"));
    auto *hintLabel = new QLabel(CaptionFiltersHint, page);
    hintLabel->setWordWrap(true);
    m_filterList = new QTreeWidget(page);
    m_filterList->setObjectName(QStringLiteral("LvFilters"));
    m_filterList->setHeaderLabels({CaptionFilterColumn, CaptionActionColumn});
    m_filterList->setRootIsDecorated(false);
    m_filterList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The name column takes the spare width; the action column fits its captions.
    m_filterList->header()->setStretchLastSection(false);
    m_filterList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_filterList->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    hintLabel->setBuddy(m_filterList);

    auto *add = ruleButton(CaptionAddEntry, "BtnAdd", page);
    m_editFilter = ruleButton(CaptionEditEntry, "BtnEdit", page);
    m_deleteFilter = ruleButton(CaptionDeleteEntry, "BtnDelete", page);
    m_moveUp = ruleButton(CaptionMoveUp, "BtnMoveUp", page);
    m_moveDown = ruleButton(CaptionMoveDown, "BtnMoveDown", page);
    // The items are made and filled before the signals are connected, so filling them triggers no
    // handler.
    for (int row = 0; row < m_filters.size(); ++row) {
        new QTreeWidgetItem(m_filterList);
        showFilter(row);
    }
    m_filterList->setCurrentItem(m_filterList->topLevelItem(0));
    connect(add, &QPushButton::clicked, this, &RulesDialog::addFilter);
    connect(m_editFilter, &QPushButton::clicked, this, &RulesDialog::editFilter);
    connect(m_deleteFilter, &QPushButton::clicked, this, &RulesDialog::deleteFilter);
    connect(m_moveUp, &QPushButton::clicked, this, [this] { moveFilter(-1); });
    connect(m_moveDown, &QPushButton::clicked, this, [this] { moveFilter(1); });
    connect(m_filterList, &QTreeWidget::itemDoubleClicked, this, &RulesDialog::editFilter);
    // Turning a row's check box on or off sets that filter's enabled flag in m_filters.
    connect(m_filterList, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem *item) { filterItemChanged(m_filterList->indexOfTopLevelItem(item)); });
    // Only the buttons follow the current row; the rows' texts stay as they are.
    connect(m_filterList, &QTreeWidget::currentItemChanged, this, [this] { showFilter(-1); });
    auto *keys = new RuleListKeys(m_filterList);
    keys->add = [this] { addFilter(); };
    keys->edit = [this] { editFilter(); };
    keys->remove = [this] { deleteFilter(); };
    keys->move = [this](int by) { moveFilter(by); };

    auto *buttons = new QVBoxLayout;
    for (QPushButton *button : {add, m_editFilter, m_deleteFilter})
        buttons->addWidget(button);
    buttons->addSpacing(fontMetrics().height());
    buttons->addWidget(m_moveUp);
    buttons->addWidget(m_moveDown);
    buttons->addStretch();
    auto *grid = new QGridLayout(page);
    grid->addWidget(hintLabel, 0, 0, 1, 2);
    grid->addWidget(m_filterList, 1, 0);
    grid->addLayout(buttons, 1, 1);
    // Sets the buttons for the starting row, or for an empty list.
    showFilter(-1);
    return page;
}

// Brace order: friends, blocked, filters.
RuleSet RulesDialog::rules() const
{
    return {m_friends->addresses(), m_blocked->addresses(), m_filters};
}

void RulesDialog::setMatchCounter(FilterMatchCounter counter)
{
    m_counter = std::move(counter);
}

void RulesDialog::setFileChooser(AddressListFileChooser chooser)
{
    m_fileChooser = std::move(chooser);
}

// A chooser set through setFileChooser replaces the file dialogs. Otherwise Qt's own non-native
// dialogs open. Either way an empty name means cancelled.
QString RulesDialog::chooseFile(const QString &caption, bool forExport)
{
    if (m_fileChooser)
        return m_fileChooser(caption, forExport);
    const auto options = QFileDialog::DontUseNativeDialog;
    return forExport ? QFileDialog::getSaveFileName(this, caption, QString(), CaptionListFiles, nullptr, options)
                     : QFileDialog::getOpenFileName(this, caption, QString(), CaptionListFiles, nullptr, options);
}

// A new filter gets a row only when its dialog ends with OK.
void RulesDialog::addFilter()
{
    if (m_filters.size() >= MaxRuleFilters) {
        StandardMessageDialog(MsgFiltersFull.arg(MaxRuleFilters), TMsgDlgType::mtError, mbOK);
        return;
    }
    MessageFilter fresh;
    // Starts with one default condition, since validate() refuses a filter without conditions.
    fresh.conditions.append(RuleCondition());
    FilterDialog editor(fresh, this);
    editor.setMatchCounter(m_counter);
    if (editor.exec() == QDialog::Accepted) {
        m_filters.append(editor.filter());
        new QTreeWidgetItem(m_filterList);
        showFilter(int(m_filters.size()) - 1);
        m_filterList->setCurrentItem(m_filterList->topLevelItem(int(m_filters.size()) - 1));
    }
    m_filterList->setFocus();
}

void RulesDialog::editFilter()
{
    const int row = m_filterList->indexOfTopLevelItem(m_filterList->currentItem());
    if (row < 0)
        return;
    // The editor works on a copy; m_filters changes only on OK.
    FilterDialog editor(m_filters.at(row), this);
    editor.setMatchCounter(m_counter);
    if (editor.exec() == QDialog::Accepted) {
        m_filters[row] = editor.filter();
        showFilter(row);
    }
    m_filterList->setFocus();
}

void RulesDialog::deleteFilter()
{
    const int row = m_filterList->indexOfTopLevelItem(m_filterList->currentItem());
    if (row < 0)
        return;
    // Removing the tree item first moves the current row while m_filters still holds the filter.
    // The showFilter(-1) after the removal recomputes the buttons with the right count.
    delete m_filterList->takeTopLevelItem(row);
    m_filters.removeAt(row);
    showFilter(-1);
    m_filterList->setFocus();
}

// by is -1 or 1. A move past either end does nothing, for example row 0 by -1.
void RulesDialog::moveFilter(int by)
{
    const int row = m_filterList->indexOfTopLevelItem(m_filterList->currentItem());
    const int to = row + by;
    if (row < 0 || to < 0 || to >= m_filters.size())
        return;
    // m_filters and the tree move together; the item is made current again because taking it out
    // loses the current row.
    m_filters.move(row, to);
    m_filterList->insertTopLevelItem(to, m_filterList->takeTopLevelItem(row));
    m_filterList->setCurrentItem(m_filterList->topLevelItem(to));
    showFilter(-1);
    m_filterList->setFocus();
}

// row -1: only the buttons, for the current filter.
void RulesDialog::showFilter(int row)
{
    // Signals are blocked so that setting the check state does not reach filterItemChanged. The
    // user-checkable flag lets the user turn a filter on or off in the list itself.
    if (row >= 0) {
        const MessageFilter &filter = m_filters.at(row);
        QTreeWidgetItem *item = m_filterList->topLevelItem(row);
        const QSignalBlocker block(m_filterList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, filter.enabled ? Qt::Checked : Qt::Unchecked);
        item->setText(0, filter.name);
        item->setText(1, actionCaption(filter.action));
    }
    // Up needs a row above and Down a row below: with 3 filters and the last one current, Down is
    // disabled.
    const int current = m_filterList->indexOfTopLevelItem(m_filterList->currentItem());
    m_editFilter->setEnabled(current >= 0);
    m_deleteFilter->setEnabled(current >= 0);
    m_moveUp->setEnabled(current > 0);
    m_moveDown->setEnabled(current >= 0 && current < m_filters.size() - 1);
}

// row is -1 for an item no longer in the list. Text updates from showFilter arrive here only while
// signals are blocked, so only the user's check box changes are written.
void RulesDialog::filterItemChanged(int row)
{
    if (row >= 0)
        m_filters[row].enabled = m_filterList->topLevelItem(row)->checkState(0) == Qt::Checked;
}
