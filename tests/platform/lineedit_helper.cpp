// wortfang-test-lineedit: a small Qt window with one text field that reports what it receives.
//
// Usage: wortfang-test-lineedit [--single | --form] [--busy MS] [--title TITLE]
//   --single   a one-line QLineEdit instead of the default multi-line QPlainTextEdit
//   --form     two fields as in a form: a multi-line field where Tab moves on (it has the focus),
//              then a one-line field
//   --busy MS  spends MS milliseconds on every key press before Qt reads it, like a slow program
//   --title    window title (default "wortfang-test-lineedit")
//
// Output on stdout, one record per line, flushed at once:
//   READY <pid>        the window is shown and the (first) field has the keyboard focus
//   TEXT <content>     after every change of the (first) field: the whole content, escaped so that it
//                      fits one line: "\\" for a backslash, "\n" for a line end, "\t" for a tab, "\r"
//                      for CR
//   TEXT2 <content>    the same for the second field of --form
//   FOCUS <n>          field n (1 or 2) of --form got the focus after READY
// The program ends when its standard input reaches end of file (or is closed), or on SIGTERM.
#include <unistd.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

namespace {

std::string escaped(const QString& text) {
  std::string out;
  for (char c : text.toStdString()) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void report(const char* tag, const QString& text) {
  std::printf("%s %s\n", tag, escaped(text).c_str());
  std::fflush(stdout);
}

// Sleeps on every key press while it is still a raw X event, before Qt translates it.
class SlowKeys final : public QAbstractNativeEventFilter {
 public:
  explicit SlowKeys(int ms) : ms_(ms) {}
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    constexpr std::uint8_t KEY_PRESS = 2;
    if (type == "xcb_generic_event_t" && (*static_cast<const std::uint8_t*>(message) & 0x7f) == KEY_PRESS)
      std::this_thread::sleep_for(std::chrono::milliseconds(ms_));
    return false;
  }

 private:
  int ms_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  bool single = false;
  bool form = false;
  int busy_ms = 0;
  QString title = "wortfang-test-lineedit";
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--single")
      single = true;
    else if (args[i] == "--form")
      form = true;
    else if (args[i] == "--busy" && i + 1 < args.size())
      busy_ms = args[++i].toInt();
    else if (args[i] == "--title" && i + 1 < args.size())
      title = args[++i];
  }
  SlowKeys slow(busy_ms);
  if (busy_ms > 0) app.installNativeEventFilter(&slow);

  QWidget* window = nullptr;
  QWidget* field = nullptr;
  QWidget* second = nullptr;
  if (form) {
    window = new QWidget;
    auto* notes = new QPlainTextEdit(window);
    notes->setTabChangesFocus(true);
    QObject::connect(notes, &QPlainTextEdit::textChanged, [notes] { report("TEXT", notes->toPlainText()); });
    auto* line = new QLineEdit(window);
    QObject::connect(line, &QLineEdit::textChanged, [](const QString& t) { report("TEXT2", t); });
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(notes);
    layout->addWidget(line);
    field = notes;
    second = line;
  } else if (single) {
    auto* edit = new QLineEdit;
    QObject::connect(edit, &QLineEdit::textChanged, [](const QString& t) { report("TEXT", t); });
    window = field = edit;
  } else {
    auto* edit = new QPlainTextEdit;
    QObject::connect(edit, &QPlainTextEdit::textChanged, [edit] { report("TEXT", edit->toPlainText()); });
    window = field = edit;
  }
  window->setWindowTitle(title);
  window->resize(600, 200);
  window->show();
  window->raise();
  window->activateWindow();
  field->setFocus();

  // READY once the window really has the focus, so that synthetic keys reach it.
  bool ready_sent = false;
  auto* ready = new QTimer(&app);
  QObject::connect(ready, &QTimer::timeout, [window, field, ready, &ready_sent] {
    if (window->isActiveWindow() && field->hasFocus()) {
      std::printf("READY %d\n", static_cast<int>(::getpid()));
      std::fflush(stdout);
      ready_sent = true;
      ready->stop();
    } else {
      window->activateWindow();
      field->setFocus();
    }
  });
  ready->start(20);
  if (form) {
    QObject::connect(&app, &QApplication::focusChanged, [field, second, &ready_sent](QWidget*, QWidget* now) {
      if (!ready_sent) return;
      if (now == field)
        std::printf("FOCUS 1\n");
      else if (now == second)
        std::printf("FOCUS 2\n");
      std::fflush(stdout);
    });
  }

  auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
  QObject::connect(input, &QSocketNotifier::activated, [&app, input] {
    char buf[256];
    if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) {
      input->setEnabled(false);
      app.quit();
    }
  });
  const int rc = app.exec();
  delete window;
  return rc;
}
