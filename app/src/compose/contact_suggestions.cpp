/*
 * Shows recipient suggestions in a panel that switches between a spinner, a list and an error
 * message. New data enters through setInputs, which fills the model and decides what is visible;
 * the constructor calls it with empty inputs to set the starting state. The delegate paints each
 * row from the model's roles, and a click hands the contact at that row to the callback given at
 * construction. The highlighted row comes in with the inputs and is not moved by hovering or
 * clicking.
 */
#include "contact_suggestions.h"

#include "compose/compose_style.h"
#include "compose/contact_matcher.h"
#include "platform/ecma_regex.h"
#include "reader/sheet_parts.h"
#include "theme/mail_colors.h"

#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

// ---- ContactSuggestionModel

void ContactSuggestionModel::setContacts(QList<MailContact> contacts, int highlighted)
{
    // Contacts and highlight change inside one reset, so the view never pairs a new list with the
    // old highlight. It also repaints when only the highlight has moved.
    beginResetModel();
    m_contacts = std::move(contacts);
    m_highlighted = highlighted;
    endResetModel();
}

int ContactSuggestionModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is itself a row, and the rows of a flat list have no children.
    return parent.isValid() ? 0 : int(m_contacts.size());
}

QVariant ContactSuggestionModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_contacts.size())
        return {};
    const MailContact& c = m_contacts[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return ContactSuggestionDelegate::titleFor(c);
    case NameRole:
        return c.name;
    case EmailRole:
        return c.email;
    case HighlightedRole:
        return index.row() == m_highlighted;
    default:
        return {};
    }
}

// ---- ContactSuggestionDelegate

QString ContactSuggestionDelegate::initialFor(const MailContact& contact)
{
    // A name of "  ann" gives "A". A blank name falls back to the e-mail, and if that is blank too
    // the circle stays empty.
    const QString name = ecma::trim(contact.name);
    const QString source = name.isEmpty() ? ecma::trim(contact.email) : name;
    return source.isEmpty() ? QString() : source.left(1).toUpper();
}

QString ContactSuggestionDelegate::titleFor(const MailContact& contact)
{
    return ecma::trim(contact.name).isEmpty() ? contact.email : contact.name;
}

QString ContactSuggestionDelegate::subtitleFor(const MailContact& contact)
{
    return ecma::trim(contact.name).isEmpty() ? QString() : contact.email;
}

QSize ContactSuggestionDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // Rows without a subtitle get the two-line height as well. The uniform item sizes and the list
    // height computed in setInputs both rely on equally tall rows.
    return {option.rect.width(), kTwoLineHeight};
}

void ContactSuggestionDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Rebuilt from the roles so that the static helpers can be applied; the last field stays unset
    // because they read just the name and the e-mail.
    const MailContact contact{index.data(ContactSuggestionModel::NameRole).toString(),
                              index.data(ContactSuggestionModel::EmailRole).toString(), std::nullopt};
    const QRectF r(option.rect);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // The keyboard-style highlight takes precedence, so a highlighted row under the mouse gets one
    // tint, not two.
    if (index.data(ContactSuggestionModel::HighlightedRole).toBool())
        p->fillRect(r, compose::withAlpha(MailColors::lavender(), 0.16));
    else if (option.state & QStyle::State_MouseOver)
        p->fillRect(r, compose::withAlpha(MailColors::text(), 0.05));
    const QPointF centre(r.left() + 16 + 16, r.center().y());
    p->setPen(Qt::NoPen);
    p->setBrush(MailColors::lavender());
    p->drawEllipse(centre, 16, 16);
    p->setFont(compose::font(15, 600));
    p->setPen(MailColors::onAccent());
    p->drawText(QRectF(centre.x() - 16, centre.y() - 16, 32, 32), Qt::AlignCenter, initialFor(contact));

    // Text starts 64 px in, after the margin, the 32 px circle and a gap, and ends 16 px before
    // the right edge: a 300 px row leaves 220 px, beyond which it is elided.
    const double textLeft = r.left() + 16 + 32 + 16;
    const double textWidth = r.right() - 16 - textLeft;
    const QString title = titleFor(contact);
    const QString subtitle = subtitleFor(contact);
    const QFont titleFont = compose::font(14.5);
    const QFont subtitleFont = compose::font(12.5);
    p->setPen(MailColors::text());
    p->setFont(titleFont);
    const QFontMetricsF tm(titleFont);
    const QString shownTitle = tm.elidedText(title, Qt::ElideRight, textWidth);
    if (subtitle.isEmpty()) {
        p->drawText(QRectF(textLeft, r.top(), textWidth, r.height()), Qt::AlignVCenter | Qt::AlignLeft, shownTitle);
    } else {
        const QFontMetricsF sm(subtitleFont);
        // Both lines and their 2 px gap are centred as one block: line heights of 18 and 15 make
        // 35, so in a 56 px row the title starts 10.5 px down.
        const double block = tm.height() + 2 + sm.height();
        const double top = r.top() + (r.height() - block) / 2;
        p->drawText(QRectF(textLeft, top, textWidth, tm.height()), Qt::AlignVCenter | Qt::AlignLeft, shownTitle);
        p->setFont(subtitleFont);
        p->setPen(MailColors::textMuted());
        p->drawText(QRectF(textLeft, top + tm.height() + 2, textWidth, sm.height()), Qt::AlignVCenter | Qt::AlignLeft,
                    sm.elidedText(subtitle, Qt::ElideRight, textWidth));
    }
    p->restore();
}

// ---- ContactSuggestions

ContactSuggestions::ContactSuggestions(std::function<void(MailContact)> onSelect, QWidget* parent)
    : QWidget(parent), m_onSelect(std::move(onSelect))
{
    setObjectName(QStringLiteral("contact-suggestions"));
    setMaximumHeight(kMaxHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_model = new ContactSuggestionModel(this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("contact-suggestions-list"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new ContactSuggestionDelegate(m_list));
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setFocusPolicy(Qt::NoFocus);  // the focus stays in the recipient line
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setMouseTracking(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        // The row is checked against the current contacts, and an unset callback is skipped
        // because calling an empty std::function throws.
        if (index.isValid() && index.row() < m_model->contacts().size() && m_onSelect)
            m_onSelect(m_model->contacts()[index.row()]);
    });
    column->addWidget(m_list);

    m_spinner = new Spinner(22, 2, MailColors::lavender(), this);
    auto* spinnerBox = new QWidget(this);
    auto* spinnerLayout = new QHBoxLayout(spinnerBox);
    spinnerLayout->setContentsMargins(12, 12, 12, 12);
    // Adding the spinner here makes the box its parent. setInputs and isLoadingShown reach the box
    // through parentWidget(), so the margins come and go with the spinner.
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    spinnerBox->setObjectName(QStringLiteral("contact-suggestions-loading"));
    column->addWidget(spinnerBox);

    setInputs({});
}

void ContactSuggestions::setInputs(ContactSuggestionsInputs inputs)
{
    m_inputs = std::move(inputs);
    const bool hasSuggestions = !m_inputs.suggestions.isEmpty();
    // Suggestions win over loading and over an error, which show only while there are none. With
    // no suggestions, no loading and no error, the list counts as shown but has a height of 0.
    const bool loadingShown = m_inputs.loading && !hasSuggestions;
    const bool listShown = !loadingShown && (!m_inputs.error || hasSuggestions);
    m_model->setContacts(m_inputs.suggestions, m_inputs.highlighted);
    m_list->setVisible(listShown);
    // Three rows take 168 px; four would need 224 and are cut to 182, leaving the rest to
    // scrolling.
    m_list->setFixedHeight(std::min<int>(kMaxHeight, int(m_inputs.suggestions.size())
                                                         * ContactSuggestionDelegate::kTwoLineHeight));
    // An empty list would give std::clamp an upper bound of -1, below its lower bound, which is
    // undefined. The clamp affects scrolling alone: the model keeps the value as given, so one out
    // of range highlights no row.
    if (hasSuggestions)
        m_list->scrollTo(m_model->index(std::clamp(m_inputs.highlighted, 0, int(m_inputs.suggestions.size()) - 1)));
    m_spinner->parentWidget()->setVisible(loadingShown);
    const bool problemShown = !loadingShown && !listShown;
    // The error is set whenever problemShown is true, since without an error and without loading
    // the list is shown, so it can be dereferenced here.
    const QString message = problemShown ? contactsProblem(*m_inputs.error) : QString();
    // An unchanged message keeps its widgets. Deleting the box also deletes the label inside it
    // and takes it out of the column, so both pointers must be cleared together.
    if (m_problem && (!problemShown || m_problem->text() != message)) {
        delete m_problemBox;
        m_problemBox = nullptr;
        m_problem = nullptr;
    }
    if (problemShown && !m_problem) {
        m_problemBox = new QWidget(this);
        auto* box = new QVBoxLayout(m_problemBox);
        box->setContentsMargins(12, 12, 12, 12);
        m_problem = new ClampedLabel(message, 2, m_problemBox);
        m_problem->setObjectName(QStringLiteral("contact-suggestions-problem"));
        m_problem->setFont(compose::font(12));
        m_problem->setColor(MailColors::textMuted());
        box->addWidget(m_problem);
        layout()->addWidget(m_problemBox);
    }
    updateGeometry();
}

QString ContactSuggestions::problemText() const
{
    return m_problem ? m_problem->text() : QString();
}

bool ContactSuggestions::isLoadingShown() const
{
    // Asks for visibility relative to this panel, so the answer holds even while the panel or its
    // window is hidden.
    return m_spinner->parentWidget()->isVisibleTo(this);
}

QSize ContactSuggestions::sizeHint() const
{
    const QSize hint = QWidget::sizeHint();
    return {hint.width(), std::min(hint.height(), kMaxHeight)};
}

void ContactSuggestions::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    const double radius = 10;
    QPainterPath path;
    // The top corners stay square and the bottom ones are rounded by 10 px, with the true corner
    // as the control point of each curve.
    path.moveTo(r.topLeft());
    path.lineTo(r.topRight());
    path.lineTo(r.right(), r.bottom() - radius);
    path.quadTo(r.bottomRight(), QPointF(r.right() - radius, r.bottom()));
    path.lineTo(r.left() + radius, r.bottom());
    path.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - radius));
    path.closeSubpath();
    p.fillPath(path, MailColors::surfaceSoft());
}
