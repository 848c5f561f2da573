// Helpers shared by the widget tests: temporary vault folders and cheap vaults.
#pragma once

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <string>

#include "core/vault.h"
#include "support/cheap_costs.h"
#include "support/privileges.h"

namespace lockwren::testing {

// The widget tests' name for the cheap costs.
inline const core::KdfParams& CHEAP_COSTS = CHEAP;

inline std::string vault_in(const QTemporaryDir& dir) {
    return QDir(dir.path()).filePath("vault.lkwr").toStdString();
}

// The first descendant of `root` with this object name and type; fails the test otherwise.
template <typename T>
T* child(QObject* root, const char* name) {
    T* w = root->findChild<T*>(QString::fromLatin1(name));
    if (!w) qFatal("no child named %s", name);
    return w;
}

}  // namespace lockwren::testing

namespace lockwren::testing {

// Shows a top-level window and gives it the keyboard focus. The tests' X
// server runs no window manager, so activation has to be asked for.
inline bool show_active(QWidget* window) {
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) return false;
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

}  // namespace lockwren::testing
