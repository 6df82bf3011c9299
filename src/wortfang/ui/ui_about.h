// "Über Wortfang": version, licence and the notices of the third-party components. UI thread only.
#pragma once

#include <string_view>

#include <QDialog>

class QPlainTextEdit;

namespace wortfang::ui {

// The notices of the components Wortfang ships or links, with their licences, as the program
// carries them (the same text as the Windows folder's Drittkomponenten.txt).
std::string_view third_party_notices();

// What the window says about the program itself, above the notices.
inline constexpr const char* ABOUT_LICENCE_TEXT =
    "Wortfang ist freie Software: Sie dürfen es unter den Bedingungen der GNU General Public License, "
    "Version 3 oder (nach Ihrer Wahl) jeder neueren Version, weitergeben und verändern. Es wird ohne "
    "jede Gewährleistung bereitgestellt.";

class AboutDialog : public QDialog {
 public:
  explicit AboutDialog(QWidget* parent);
  QPlainTextEdit* notices() const { return notices_; }

 private:
  QPlainTextEdit* notices_ = nullptr;
};

// Opens the window modal to `parent` and returns once it is closed.
void show_about(QWidget* parent);

}  // namespace wortfang::ui
