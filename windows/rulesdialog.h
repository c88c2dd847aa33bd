#pragma once

#include "rules/ruleengine.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QWidget;

// What a filter matches among the listed messages, as a line for the user ("Matches 12 of 3,000
// listed messages"). It gets the filter as it is being edited, with enabled set, so a filter turned
// off still shows what it would match; its conditions may be incomplete or hold a pattern that does
// not compile. Called on the GUI thread, at most once per 150 ms of changes.
using FilterMatchCounter = std::function<QString(const MessageFilter &)>;

// Which file to import an address list from (forExport false) or export it to; empty when the user
// chose none. caption names the list ("Import Friends").
using AddressListFileChooser = std::function<QString(const QString &caption, bool forExport)>;

// The modal dialog "Filter" (object name "FilterDialog"): name, on/off, all or any of the conditions,
// the conditions (field, operator, value) and the action of one filter. OK takes the filter only when
// it is sound: a name, one condition at least, values within MaxRuleTextLength, patterns that compile,
// numbers where a field or operator compares numbers; else it says why and stays open. GUI thread only.
class FilterDialog : public QDialog
{
    Q_OBJECT

public:
    explicit FilterDialog(const MessageFilter &filter, QWidget *parent = nullptr);

    // The filter as the dialog shows it now.
    MessageFilter filter() const;
    // Shows the counter's text for the filter, 150 ms after each change; none shows nothing.
    void setMatchCounter(FilterMatchCounter counter);

    void done(int result) override;

private:
    void addCondition();
    void removeCondition();
    void conditionSelected();
    void showCondition(int row);
    void conditionEdited();
    void changed();
    void showMatchCount();
    bool refuse(QWidget *field, const QString &message);
    bool validate();

    QList<RuleCondition> m_conditions;
    FilterMatchCounter m_counter;
    QLineEdit *m_name;
    QCheckBox *m_enabled;
    QRadioButton *m_matchAll;
    QRadioButton *m_matchAny;
    QTreeWidget *m_conditionList;
    QPushButton *m_addCondition;
    QPushButton *m_removeCondition;
    QComboBox *m_field;
    QComboBox *m_operator;
    QLineEdit *m_value;
    QComboBox *m_action;
    QLabel *m_matchCount;
    QTimer *m_countDelay;
};

// The modal dialog "Rules": the tabs Friends and Blocked (address lists with add, edit, delete,
// import and export as plain text) and Filters (in order, each on or off, edited in a FilterDialog,
// moved up and down). It works on its own copy of the rules and touches no file but the ones the
// user imports or exports; the caller takes rules() when exec() returned Accepted and saves them.
// Keys in a list: Insert adds, Delete deletes, Enter or F2 edits, Ctrl+Up and Ctrl+Down move a
// filter, Space turns a filter on or off. GUI thread only.
class RulesDialog : public QDialog
{
    Q_OBJECT

public:
    explicit RulesDialog(const RuleSet &rules, QWidget *parent = nullptr);

    // The rules as the user left them.
    RuleSet rules() const;
    // Given to each filter editor the dialog opens.
    void setMatchCounter(FilterMatchCounter counter);
    // Replaces the file dialogs of Import and Export.
    void setFileChooser(AddressListFileChooser chooser);

private:
    class AddressListPage;

    QWidget *createFiltersPage();
    void addFilter();
    void editFilter();
    void deleteFilter();
    void moveFilter(int by);
    void showFilter(int row);
    void filterItemChanged(int row);
    QString chooseFile(const QString &caption, bool forExport);

    QList<MessageFilter> m_filters;
    FilterMatchCounter m_counter;
    AddressListFileChooser m_fileChooser;
    QTabWidget *m_tabs;
    AddressListPage *m_friends;
    AddressListPage *m_blocked;
    QTreeWidget *m_filterList;
    QPushButton *m_editFilter;
    QPushButton *m_deleteFilter;
    QPushButton *m_moveUp;
    QPushButton *m_moveDown;
};
