#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QWidget>

#include <functional>

// The phone reader's top bar: one back button with a left chevron and the
// selected folder's name; pressing it leaves the reader.
class PhoneReaderBar : public QWidget
{
    Q_OBJECT

public:
    explicit PhoneReaderBar(QWidget* parent = nullptr);

    void setLabel(const QString& label);
    void setBack(std::function<void()> back);
    QString label() const;
    QAbstractButton* backButton() const { return m_button; }

private:
    QAbstractButton* m_button;
};
