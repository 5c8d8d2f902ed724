#pragma once

#include "storage/phone_reader_actions.h"
#include "widgets/painted_icon.h"

#include <QMap>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class MailMenuButton;
class QHBoxLayout;

// One entry of the phone reader's "More" menu; an entry without a label is a divider.
struct PhoneMenuEntry
{
    QString label;
    PaintedIcon::PaintFunction icon = nullptr;
    std::function<void()> action;
    bool submenu = false;

    bool isDivider() const { return label.isEmpty(); }
    static PhoneMenuEntry divider() { return {}; }
};

struct PhoneActionBarInputs
{
    QList<PhoneReaderAction> actions;  // the buttons, in this order
    std::function<void()> archive;
    std::function<void()> remind;  // none: the button is shown disabled
    std::function<void()> reply;
    std::function<void()> replyAll;
    std::function<void()> block;
    QList<PhoneMenuEntry> menu;
};

// The phone reader's bottom bar: one equally wide slot per chosen action,
// icon buttons and the "More" menu.
class PhoneActionBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kIconSize = 27;
    static constexpr int kMenuWidth = 260;

    explicit PhoneActionBar(QWidget* parent = nullptr);

    void setInputs(PhoneActionBarInputs inputs);
    const PhoneActionBarInputs& inputs() const { return m_inputs; }
    // The control of an action shown now, else none.
    QWidget* button(PhoneReaderAction action) const { return m_buttons.value(action); }
    // The shown actions' controls, left to right.
    QList<QWidget*> buttons() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* makeButton(PhoneReaderAction action);

    PhoneActionBarInputs m_inputs;
    QHBoxLayout* m_row;
    QList<PhoneReaderAction> m_shown;
    QMap<PhoneReaderAction, QWidget*> m_buttons;
};
