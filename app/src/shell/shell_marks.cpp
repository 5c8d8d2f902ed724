/*
 * Builds an empty square widget that style sheets can find by name.
 */
#include "shell/shell_marks.h"

QWidget* makeMirlMark(int size, QWidget* parent)
{
    auto* mark = new QWidget(parent);
    mark->setObjectName(QStringLiteral("mirlMark"));
    mark->setFixedSize(size, size);
    return mark;
}
