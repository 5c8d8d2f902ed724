#pragma once

#include "models/mail_models.h"
#include "palette/thread_links.h"
#include "reader/attachments/attachment_cache.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QVariantAnimation;
class LinksPaletteModel;

// The attachments and links of one conversation under a filter field.
// Up and Down move the highlight (held at the ends, the list does not
// follow it), the mouse highlights the row it moves onto, Enter or a
// click opens the row: an attachment in the attachment viewer over the
// whole list, a mail link in the composer, a web link in the browser.
class LinksPalette : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxWidth = 620;
    static constexpr int kMaxHeight = 520;
    static constexpr int kRadius = 14;
    static constexpr int kFieldHeight = 56;
    static constexpr int kListMargin = 8;
    static constexpr int kCaptionHeight = 30;
    static constexpr int kRowHeight = 52;

    // `account`: the one the thread belongs to, for the composer of a mail link.
    LinksPalette(QList<MailAttachment> attachments, QList<LinkEntry> links, AttachmentDownload download,
                 QWidget* context, std::optional<MailAccount> account, QWidget* parent = nullptr);
    ~LinksPalette() override;

    // The rows that match the filter, by their index in the full lists.
    const QList<int>& visibleAttachments() const { return m_visibleAttachments; }
    const QList<int>& visibleLinks() const { return m_visibleLinks; }
    int rowCount() const { return int(m_visibleAttachments.size() + m_visibleLinks.size()); }
    int highlightedIndex() const { return m_highlighted; }
    // How far row `index` is drawn highlighted (0 to 1): the highlight fades over 200 ms.
    double highlightAmount(int index) const;
    QLineEdit* filterField() const { return m_field; }
    QListView* listView() const { return m_list; }
    QLabel* emptyText() const { return m_empty; }
    // Row `index` (attachments first, then links) in the list's viewport.
    QRect rowRect(int index) const;
    // Title and subtitle of row `index`.
    QString rowTitle(int index) const;
    QString rowSubtitle(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend class LinksPaletteModel;
    void filterChanged();
    void move(int step);
    void open(std::optional<int> index = std::nullopt);
    void highlight(int index);
    int contentHeight() const;

    QList<MailAttachment> m_attachments;
    QList<LinkEntry> m_links;
    AttachmentDownload m_download;
    QPointer<QWidget> m_context;
    std::optional<MailAccount> m_account;
    QList<int> m_visibleAttachments;
    QList<int> m_visibleLinks;
    int m_highlighted = 0;
    int m_fadingFrom = -1;
    QVariantAnimation* m_fade = nullptr;
    QLineEdit* m_field = nullptr;
    QListView* m_list = nullptr;
    QLabel* m_empty = nullptr;
    LinksPaletteModel* m_model = nullptr;
};

// Opens a link chosen in the palette: a mailto link that parses goes to
// the composer (when there is one and an account for it), everything else
// through openLink and its scheme allow-list.
QCoro::Task<> openPaletteLink(QPointer<QWidget> context, QUrl url, std::optional<MailAccount> account);

// Collects the thread's attachments and links and opens the palette over
// the window of `context`; completes when it has closed.
QCoro::Task<> showLinksAndAttachments(QWidget* context, AttachmentDownload download, MailThreadPtr thread,
                                      std::optional<MailAccount> account = std::nullopt);
