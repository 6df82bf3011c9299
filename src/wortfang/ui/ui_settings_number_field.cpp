/*
 * Turns typed text into numbers and numbers back into German text, and provides a spin box that
 * never refuses what is typed. The parsers trim blanks, drop one leading plus and then need
 * std::from_chars to consume the whole text. NumberField keeps its range, step and decimals itself
 * and only reads and writes its line edit's text, so the arrows go through parse_number and
 * number_text, and judging the text is left to whoever reads it.
 */
#include "wortfang/ui/ui_settings_number_field.h"

#include "wortfang/base/text_helpers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>

namespace wortfang::ui {
namespace {

// from_chars takes no leading plus; a second sign after it must still be refused.
std::string_view without_plus(std::string_view text) {
  // Only a plus followed by something other than a sign is dropped: "+5" becomes "5", while "+-5",
  // "++5" and a lone "+" keep it, so from_chars stops there and parsing fails.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  return text;
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
  text = without_plus(ascii::trim(text));
  if (text.empty()) return std::nullopt;
  // One decimal comma stands for the point; a text with both is no number.
  std::string pointed(text);
  // Example: "1,5" becomes "1.5"; "1,5.0" and "1,2,3" give nothing. From here text views
  // `pointed`, which lives until the function returns.
  if (const auto comma = pointed.find(','); comma != std::string::npos) {
    if (pointed.find('.') != std::string::npos || pointed.find(',', comma + 1) != std::string::npos)
      return std::nullopt;
    pointed[comma] = '.';
    text = pointed;
  }
  double value = 0.0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The whole text must be consumed, so "12abc" gives nothing; from_chars also reads "inf" and
  // "nan", which isfinite refuses, and a value beyond the double range sets ec.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<long long> parse_integer(std::string_view text) {
  text = without_plus(ascii::trim(text));
  if (text.empty()) return std::nullopt;
  long long value = 0;
  // Base 10 with no fraction: "1.5" stops at the point and is refused, and a value beyond long
  // long sets ec instead of wrapping.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

QString number_text(double value) {
  if (!std::isfinite(value)) return QString::number(value);
  char buffer[400];
  // Fixed format with no precision writes the shortest digits that read back to the same double,
  // e.g. 0.002 as "0.002"; 400 characters hold the fixed form of any finite double.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
  QString text = QString::fromLatin1(buffer, end - buffer);
  if (text == QLatin1String("-0")) text = QStringLiteral("0");
  return text.replace(QLatin1Char('.'), QLatin1Char(','));
}

NumberField::NumberField(double minimum, double maximum, double step, int decimals, QWidget* parent)
    : QAbstractSpinBox(parent), minimum_(minimum), maximum_(maximum), step_(step), decimals_(decimals) {
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
  setKeyboardTracking(true);
  setAccelerated(true);
}

QString NumberField::text() const {
  return lineEdit()->text();
}

void NumberField::setText(const QString& text) {
  lineEdit()->setText(text);
}

void NumberField::stepBy(int steps) {
  // Example: text "0,1", step 0.2, one decimal: next is 0.30000000000000004, QString::number gives
  // "0.3", which parses (a point is accepted) and shows as "0,3".
  const double current = parse_number(text().toStdString()).value_or(minimum_);
  const double next = std::clamp(current + steps * step_, minimum_, maximum_);
  // Rounded to the step's precision, so 0.1 + 0.2 shows as 0.3.
  setText(number_text(parse_number(QString::number(next, 'f', decimals_).toStdString()).value_or(next)));
}

QSize NumberField::sizeHint() const {
  ensurePolished();
  const QFontMetrics fm(font());
  int width = 0;
  // The widest of minimum, maximum and first step above the minimum, at the field's decimals; the
  // style then adds frame and arrows.
  for (double v : {minimum_, maximum_, minimum_ + step_}) {
    width = std::max(width, fm.horizontalAdvance(QString::number(v, 'f', decimals_)));
  }
  width += fm.horizontalAdvance(QLatin1Char('0')) * 2;  // room for a typed digit or sign
  QStyleOptionSpinBox option;
  initStyleOption(&option);
  const QSize content(width, lineEdit()->sizeHint().height());
  return style()->sizeFromContents(QStyle::CT_SpinBox, &option, content, this);
}

QSize NumberField::minimumSizeHint() const {
  // Equal to sizeHint, so a layout never squeezes the field below its widest value.
  return sizeHint();
}

QValidator::State NumberField::validate(QString&, int&) const {
  // Any text may stand here; saving tells the user when it is no number.
  return QValidator::Acceptable;
}

void NumberField::fixup(QString&) const {}

QAbstractSpinBox::StepEnabled NumberField::stepEnabled() const {
  // Both arrows stay on even at the range's ends; stepBy's clamp keeps the result inside.
  return StepUpEnabled | StepDownEnabled;
}

}  // namespace wortfang::ui
