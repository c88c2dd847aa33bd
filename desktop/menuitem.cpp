/*
 * Creates a menu action that copies another action's caption, shortcut text, icon and enabled
 * state, both now and on each changed signal, and passes its own trigger on to that action.
 */
#include "desktop/menuitem.h"

#include <QAction>
#include <QMenu>

QAction *AddActionMenuItem(QMenu *menu, const QString &name, QAction *action)
{
    auto *item = menu->addAction(QString());
    item->setObjectName(name);
    auto follow = [item, action] {
        QString caption = action->text();
        if (!action->shortcut().isEmpty())
            caption += QLatin1Char('\t') + action->shortcut().toString(QKeySequence::NativeText);
        item->setText(caption);
        item->setIcon(action->icon());
        item->setEnabled(action->isEnabled());
    };
    follow();
    QObject::connect(action, &QAction::changed, item, follow);
    QObject::connect(item, &QAction::triggered, action, &QAction::trigger);
    return item;
}
