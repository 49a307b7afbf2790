// The IPv4 address field: one line edit that takes a dotted address typed or
// pasted as one text (blanks in a pasted text are dropped). Anything that
// cannot become an address (letters, a fifth part, a part above 255) is
// refused as it is typed, and also when it is set from outside (an assistive
// tool's set, insert or delete text): the field then goes back to its text
// before. Assistive tools see one text field.
#pragma once

#include <QLineEdit>
#include <QValidator>

#include "base/ipv4_text.h"

namespace pendrake {

class Ipv4AddressValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override;
};

class Ipv4AddressEdit : public QLineEdit {
 public:
  explicit Ipv4AddressEdit(QWidget* parent = nullptr);

  void SetAddress(std::uint32_t address);
  // The address shown; a blank or missing part reads as 0.
  std::uint32_t address() const;

 private:
  // The last text that typing could have produced.
  QString accepted_text_;
};

}  // namespace pendrake
