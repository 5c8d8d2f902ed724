#include "inbox/inbox_screen.h"

#include "controller/mail_controller.h"
#include "inbox/desktop_mail_row_delegate.h"
#include "inbox/inbox_thread_list_model.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"

#include <QListView>
#include <QVBoxLayout>

InboxScreen::InboxScreen(InboxScreenInputs inputs, Clock& clock, QWidget* parent)
    : QWidget(parent), m_inputs(std::move(inputs))
{
    m_model = new InboxThreadListModel(*m_inputs.controller, clock, this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("inboxThreadList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_delegate = new DesktopMailRowDelegate(m_list);
    DesktopMailRowDelegate::setUpView(*m_list);
    m_list->setItemDelegate(m_delegate);
    m_list->setModel(m_model);
    applyColors();
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, &InboxScreen::applyColors);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
}

InboxScreen::~InboxScreen() = default;

void InboxScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_delegate->setColumnWidths(DesktopMailRowDelegate::columnWidths(width(), false));
}

void InboxScreen::applyColors()
{
    QPalette palette = m_list->palette();
    palette.setColor(QPalette::Base, MailColors::background());
    palette.setColor(QPalette::Text, MailColors::text());
    palette.setColor(QPalette::Highlight, MailColors::rowSelected());
    palette.setColor(QPalette::HighlightedText, MailColors::text());
    m_list->setPalette(palette);
}
