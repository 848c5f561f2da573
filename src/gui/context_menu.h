// The right-click menu of the text fields: Cut, Copy, Paste and Select All, the same on every
// platform and for every field, instead of each widget's own (longer, translated) menu.
#pragma once

class QWidget;

namespace lockwren::gui {

// Gives `field` (a QLineEdit or a QPlainTextEdit; anything else is left alone) its right-click
// menu. The menu is a child of the field and dies with it. Safe to call again on the same field:
// the existing menu is reused and whatever was bound to the right button before is dropped.
void attach_context_menu(QWidget* field);

// The menu's Select All: selects all the text of `field` while keeping the insertion cursor where
// it was if it sat at either end of the text (see the definition for why it cannot always stay).
// An empty field is not touched at all. Exposed for the tests.
void _select_all(QWidget* field);

}  // namespace lockwren::gui
