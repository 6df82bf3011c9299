// wortfang-test-lineedit: a small Qt window with one text field that reports what it receives.
//
// Usage: wortfang-test-lineedit [--single] [--title TITLE]
//   --single   a one-line QLineEdit instead of the default multi-line QPlainTextEdit
//   --title    window title (default "wortfang-test-lineedit")
//
// Output on stdout, one record per line, flushed at once:
//   READY <pid>        the window is shown and has the keyboard focus
//   TEXT <content>     after every change: the whole content, escaped so that it fits one line:
//                      "\\" for a backslash, "\n" for a line end, "\t" for a tab, "\r" for CR
// The program ends when its standard input reaches end of file (or is closed), or on SIGTERM.
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <string>

namespace {

std::string escaped(const QString& text) {
  std::string out;
  for (char c : text.toStdString()) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

void report(const QString& text) {
  std::printf("TEXT %s\n", escaped(text).c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  bool single = false;
  QString title = "wortfang-test-lineedit";
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--single") single = true;
    else if (args[i] == "--title" && i + 1 < args.size()) title = args[++i];
  }

  QWidget* field = nullptr;
  if (single) {
    auto* edit = new QLineEdit;
    QObject::connect(edit, &QLineEdit::textChanged, [](const QString& t) { report(t); });
    field = edit;
  } else {
    auto* edit = new QPlainTextEdit;
    QObject::connect(edit, &QPlainTextEdit::textChanged, [edit] { report(edit->toPlainText()); });
    field = edit;
  }
  field->setWindowTitle(title);
  field->resize(600, 200);
  field->show();
  field->raise();
  field->activateWindow();
  field->setFocus();

  // READY once the window really has the focus, so that synthetic keys reach it.
  auto* ready = new QTimer(&app);
  QObject::connect(ready, &QTimer::timeout, [field, ready] {
    if (field->isActiveWindow() && field->hasFocus()) {
      std::printf("READY %d\n", static_cast<int>(::getpid()));
      std::fflush(stdout);
      ready->stop();
    } else {
      field->activateWindow();
    }
  });
  ready->start(20);

  auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
  QObject::connect(input, &QSocketNotifier::activated, [&app, input] {
    char buf[256];
    if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) {
      input->setEnabled(false);
      app.quit();
    }
  });
  const int rc = app.exec();
  delete field;
  return rc;
}
