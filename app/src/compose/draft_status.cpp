/*
 * Mirrors a draft autosaver's state in a label. Attaching an autosaver refreshes the text and
 * colour at once, and each stateChanged signal does so again; without one the label is empty.
 */
#include "draft_status.h"

#include "compose/compose_style.h"
#include "theme/mail_colors.h"

DraftStatus::DraftStatus(DraftAutosaver* autosaver, QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("draft-status"));
    setFont(compose::font(12.5));
    setAutosaver(autosaver);
}

void DraftStatus::setAutosaver(DraftAutosaver* autosaver)
{
    // Stops the previous autosaver from triggering refreshes. On the first call the connection is
    // still empty and this does nothing.
    disconnect(m_connection);
    m_autosaver = autosaver;
    if (autosaver)
        m_connection = connect(autosaver, &DraftAutosaver::stateChanged, this, &DraftStatus::refresh);
    refresh();
}

void DraftStatus::refresh()
{
    // Stays empty if no autosaver was given or it has since been destroyed, as the QPointer is
    // then null; textFor treats that as unsaved.
    std::optional<DraftSaveState> state;
    if (m_autosaver)
        state = m_autosaver->state();
    setText(textFor(state));
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, colorFor(state));
    setPalette(colours);
}

QString DraftStatus::textFor(std::optional<DraftSaveState> state)
{
    switch (state.value_or(DraftSaveState::unsaved)) {
    case DraftSaveState::saving:
        return QStringLiteral("Saving…");
    case DraftSaveState::saved:
        return QStringLiteral("Draft saved");
    case DraftSaveState::failed:
        return QStringLiteral("Couldn't save draft");
    case DraftSaveState::unsaved:
        break;
    }
    return {};
}

QColor DraftStatus::colorFor(std::optional<DraftSaveState> state)
{
    return state == DraftSaveState::failed ? MailColors::danger() : MailColors::textMuted();
}
