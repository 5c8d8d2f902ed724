#pragma once

#include <QStringList>

#include <optional>

// Desktop or phone: the one test every phone branch of the program asks.
enum class FormFactor { desktop, phone };

// Phone when asked for with "--phone", or when the primary screen is narrower
// than a desktop window can be (a Linux phone); desktop otherwise.
FormFactor detectFormFactor(const QStringList& arguments, std::optional<double> availableScreenWidth);

// Decided once at start-up, after the QApplication exists, from its
// arguments and primary screen.
void initFormFactor();
// Tests and hosts that know better set it directly.
void setFormFactor(FormFactor formFactor);

FormFactor formFactor();
inline bool isPhoneForm() { return formFactor() == FormFactor::phone; }

constexpr double kPhoneScreenWidth = 600;
