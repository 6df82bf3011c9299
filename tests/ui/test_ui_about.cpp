// The about window: the program's version and licence, and the third-party notices exactly as the
// packages ship them.
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "wortfang/ui/ui_about.h"

namespace wortfang::ui {
namespace {

TEST(AboutWindow, NamesVersionLicenceAndTheShippedNotices) {
  AboutDialog about(nullptr);
  EXPECT_EQ(about.windowTitle().toStdString(), "Über Wortfang");
  QStringList labels;
  for (auto* label : about.findChildren<QLabel*>()) labels << label->text();
  const QString all = labels.join('\n');
  EXPECT_TRUE(all.contains(QStringLiteral("Wortfang 1.3.1"))) << all.toStdString();
  EXPECT_TRUE(all.contains(QStringLiteral("Lizenz: GPL-3.0-or-later"))) << all.toStdString();
  EXPECT_TRUE(all.contains(QString::fromUtf8(ABOUT_LICENCE_TEXT))) << all.toStdString();

  // The built-in notices are the file the Windows folder ships, not an older copy.
  const std::string shipped = test::read_file(test::source_dir() / "packaging" / "third-party-notices.txt");
  EXPECT_EQ(std::string(third_party_notices()), shipped);
  EXPECT_EQ(about.notices()->toPlainText().toStdString(), shipped);
  EXPECT_TRUE(about.notices()->isReadOnly());
  EXPECT_FALSE(about.notices()->accessibleName().isEmpty());
  EXPECT_TRUE(about.notices()->hasFocus() || about.focusWidget() == about.notices());

  QPushButton* close = nullptr;
  for (auto* b : about.findChildren<QPushButton*>())
    if (b->text() == QStringLiteral("&Schließen")) close = b;
  ASSERT_NE(close, nullptr);
  about.show();
  close->click();
  EXPECT_FALSE(about.isVisible());
  EXPECT_EQ(about.result(), QDialog::Rejected);
}

}  // namespace
}  // namespace wortfang::ui
