#include "ui/ipv4_address_edit.h"

namespace pendrake {

QValidator::State Ipv4AddressValidator::validate(QString& input, int& pos) const {
  // A pasted address often comes with blanks or a line end around it.
  QString compact;
  compact.reserve(input.size());
  int removed_before_cursor = 0;
  for (qsizetype i = 0; i < input.size(); ++i) {
    if (input[i].isSpace()) {
      if (i < pos) {
        ++removed_before_cursor;
      }
    } else {
      compact += input[i];
    }
  }
  input = compact;
  pos -= removed_before_cursor;
  switch (ClassifyIpv4Text(input.toStdU16String())) {
    case Ipv4TextState::kAcceptable:
      return Acceptable;
    case Ipv4TextState::kIntermediate:
      return Intermediate;
    case Ipv4TextState::kInvalid:
      break;
  }
  return Invalid;
}

Ipv4AddressEdit::Ipv4AddressEdit(QWidget* parent) : QLineEdit(parent) {
  setValidator(new Ipv4AddressValidator(this));
  setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  // QLineEdit::setText keeps a text its validator refuses, and an assistive
  // tool's text changes all come through it. Such a text is undone once the
  // change that brought it is complete: setText tells assistive tools about
  // its new text only after textChanged, so an undo made inside would reach
  // them before the change it undoes.
  connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (ClassifyIpv4Text(text.toStdU16String()) != Ipv4TextState::kInvalid) {
      accepted_text_ = text;
      return;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (ClassifyIpv4Text(this->text().toStdU16String()) == Ipv4TextState::kInvalid) {
            setText(accepted_text_);
          }
        },
        Qt::QueuedConnection);
  });
}

void Ipv4AddressEdit::SetAddress(std::uint32_t address) {
  const QString shown = QString::fromStdU16String(Ipv4AddressToText(address));
  if (text() != shown)  // unchanged, it is left alone (see SetWidgetText)
    setText(shown);
}

std::uint32_t Ipv4AddressEdit::address() const {
  return Ipv4TextToAddress(text().toStdU16String());
}

}  // namespace pendrake
