#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

class QWidget;

// The "Add link" dialog over the navigator of `context`: one address field
// that starts with "https://" and has the focus, then Cancel and Add. Add
// (or Enter in the field) completes with the field's text trimmed; Cancel,
// Escape or a click beside the dialog complete with nothing.
QCoro::Task<std::optional<QString>> showLinkDialog(QWidget* context);
