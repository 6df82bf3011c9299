/*
 * Builds the about dialog from top to bottom: a title with the version, the claim, the licence
 * text, then the third-party notices in a read-only fixed-font pane that takes the spare height,
 * and one close button. show_about creates it on the stack and runs it modally, so the dialog is
 * destroyed as soon as exec returns.
 */
#include "wortfang/ui/ui_about.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "wortfang/base/version.h"
#include "wortfang/ui/theme.h"

namespace wortfang::ui {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Über %1").arg(QString::fromUtf8(APP_TITLE)));
  theme::set_window_icon(this);
  auto* layout = new QVBoxLayout(this);
  auto* title =
      new QLabel(QStringLiteral("%1 %2").arg(QString::fromUtf8(APP_TITLE), QString::fromUtf8(VERSION)), this);
  theme::apply_style(title, "Title");
  layout->addWidget(title);
  layout->addWidget(new QLabel(QString::fromUtf8(APP_CLAIM), this));
  auto* licence = new QLabel(QStringLiteral("%1\nLizenz: %2")
                                 .arg(QString::fromUtf8(ABOUT_LICENCE_TEXT), QString::fromUtf8(APP_LICENSE)),
                             this);
  licence->setWordWrap(true);
  licence->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  layout->addWidget(licence);
  // The ampersand gives Alt+L, which jumps to the notices pane through the buddy set below.
  auto* heading = new QLabel(QStringLiteral("&Lizenzen und Drittkomponenten:"), this);
  layout->addWidget(heading);
  notices_ = new QPlainTextEdit(this);
  notices_->setReadOnly(true);
  notices_->setFont(theme::fixed_font());
  notices_->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The size is passed explicitly because a string_view need not end in a null character.
  notices_->setPlainText(
      QString::fromUtf8(third_party_notices().data(), static_cast<qsizetype>(third_party_notices().size())));
  heading->setBuddy(notices_);
  notices_->setAccessibleName(QStringLiteral("Lizenzen und Drittkomponenten"));
  layout->addWidget(notices_, 1);
  auto* buttons = new QDialogButtonBox(this);
  // The reject role ties this button to rejected, which ends exec in show_about.
  QPushButton* close = buttons->addButton(QStringLiteral("&Schließen"), QDialogButtonBox::RejectRole);
  close->setDefault(true);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  resize(760, 560);
  // Focus starts in the notices, so the arrow and page keys scroll them at once.
  notices_->setFocus();
}

void show_about(QWidget* parent) {
  AboutDialog dialog(parent);
  dialog.exec();
}

}  // namespace wortfang::ui
