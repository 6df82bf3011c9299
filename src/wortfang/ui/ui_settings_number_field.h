// The number fields of the settings window: spin boxes whose text stays free, so that a typed value
// is judged only when saving. UI thread only (the parsers: any thread).
#pragma once

#include <optional>
#include <string_view>

#include <QAbstractSpinBox>
#include <QString>

namespace wortfang::ui {

// A decimal number with an optional sign, fraction and exponent, blanks around it allowed; the
// fraction may follow a comma (German) or a point. Nothing for any other text (also for infinity
// and not-a-number).
std::optional<double> parse_number(std::string_view text);
// The German form of a number: a decimal comma, no exponent, and only the digits it needs
// ("1", "900", "0,002"), so that showing a value never rounds it.
QString number_text(double value);
// A whole decimal number with an optional sign, blanks around it allowed.
std::optional<long long> parse_integer(std::string_view text);

class NumberField : public QAbstractSpinBox {
 public:
  NumberField(double minimum, double maximum, double step, int decimals, QWidget* parent = nullptr);

  QString text() const;
  void setText(const QString& text);

  double minimum() const { return minimum_; }
  double maximum() const { return maximum_; }
  double step() const { return step_; }

  // The arrows: from the current number (the minimum when the text is none) by whole steps,
  // kept inside the range.
  void stepBy(int steps) override;
  // Wide enough for the range's longest value.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;
  StepEnabled stepEnabled() const override;

 private:
  double minimum_;
  double maximum_;
  double step_;
  int decimals_;
};

}  // namespace wortfang::ui
