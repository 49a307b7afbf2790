// The controls of a dialog template, made as Qt widgets on the dialog's window.
#pragma once

#include "ui/dialog_template.h"
#include "ui/dialog_units.h"

class QWidget;

namespace pendrake {

class CWnd;

// Makes each control of `dialog` on `window`, at its template place in pixels
// (`base`), tagged with its id and style, in the template's (tab) order. A
// push button's click and a check box's change of mark that the program did
// not make reach `commands` as WM_COMMAND with BN_CLICKED. Each field is named
// for assistive tools by its label, and a label that the desktop font draws
// wider than its template allows grows into the free space beside it.
void MakeTemplateControls(const DialogTemplate& dialog, QWidget& window,
                          dialog_units::BaseUnits base, CWnd& commands);

}  // namespace pendrake
