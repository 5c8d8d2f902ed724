#pragma once

#include <QWidget>

#include <functional>

class FingerScroll;
class QScrollArea;

// The page a tapped triage card opens on the phone: a "Triage" button that
// goes back without a choice over the group's detail, whose action buttons
// close the page with their action (the route's value, as int).
class PhoneTriageDetailPage : public QWidget
{
    Q_OBJECT

public:
    explicit PhoneTriageDetailPage(QWidget* parent = nullptr);

    // `build` makes the detail (whose actions call closeWith()); it runs
    // again when the palette changes, as the detail's colours are its own.
    void setDetail(std::function<QWidget*()> build);
    QWidget* detail() const { return m_detail; }
    void closeWith(int action);
    void goBack();

private:
    void applyColours();
    void rebuildDetail();

    QWidget* m_bar;
    QScrollArea* m_scroll;
    FingerScroll* m_fingerScroll;
    std::function<QWidget*()> m_build;
    QWidget* m_detail = nullptr;
};
