#pragma once

#include <QString>

class QAction;
class QMenu;

// Adds a menu entry of its own, named `name`, that stands for `action`: it shows the action's caption
// (with its shortcut after a tab), image and enabled state, follows their changes and runs the action.
// The shortcut is only shown, so the key stays with the action. GUI thread only.
QAction *AddActionMenuItem(QMenu *menu, const QString &name, QAction *action);
