/*
 * Shows the program's message boxes or, while a ScopedAnswerer lives, hands each box to the
 * innermost one instead. The answerers form a stack linked through their previous_ pointers, with
 * current_answerer as its top. Every box function builds a Box and goes through route().
 * destroy_window takes a window apart in an order that still works when the call comes from that
 * window's own events.
 */
#include "wortfang/ui/ask.h"

#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include "wortfang/base/logging_setup.h"

namespace wortfang::ui {
namespace {

// The innermost answerer; UI thread only, so no lock.
ScopedAnswerer* current_answerer = nullptr;

}  // namespace

// Pushes this answerer onto the stack. The destructor restores the previous top, so answerers must
// be destroyed in the reverse order of their creation.
ScopedAnswerer::ScopedAnswerer(Answerer answerer) : answerer_(std::move(answerer)), previous_(current_answerer) {
  current_answerer = this;
}

ScopedAnswerer::ScopedAnswerer(bool yes) : ScopedAnswerer([yes](const Box&) { return yes; }) {}

ScopedAnswerer::~ScopedAnswerer() { current_answerer = previous_; }

// The box is recorded even when answerer_ is empty, and in that case every question counts as
// "no".
bool ScopedAnswerer::answer(const Box& box) {
  boxes_.push_back(box);
  return answerer_ ? answerer_(box) : false;
}

std::unique_ptr<QMessageBox> build_box(const Box& box) {
  auto box_widget = std::make_unique<QMessageBox>(box.parent);
  QMessageBox& mb = *box_widget;
  mb.setWindowTitle(QString::fromStdString(box.title));
  mb.setText(QString::fromStdString(box.text));
  mb.setWindowModality(box.parent ? Qt::WindowModal : Qt::ApplicationModal);
  switch (box.kind) {
    case BoxKind::Error:
      mb.setIcon(QMessageBox::Critical);
      mb.setStandardButtons(QMessageBox::Ok);
      break;
    case BoxKind::Information:
      mb.setIcon(QMessageBox::Information);
      mb.setStandardButtons(QMessageBox::Ok);
      break;
    case BoxKind::Question: {
      mb.setIcon(QMessageBox::Question);
      mb.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      // Qt's own button texts follow the system locale; the program's texts are German everywhere.
      mb.button(QMessageBox::Yes)->setText(QStringLiteral("Ja"));
      mb.button(QMessageBox::No)->setText(QStringLiteral("Nein"));
      mb.setDefaultButton(box.no_by_default ? QMessageBox::No : QMessageBox::Yes);
      break;
    }
  }
  return box_widget;
}

namespace {

bool route(Box box) {
  if (current_answerer) return current_answerer->answer(box);
  // exec blocks until the box closes and returns the standard button that was pressed. Only Yes
  // gives true, so error and information boxes, which offer only Ok, return false.
  return build_box(box)->exec() == QMessageBox::Yes;
}

bool route(BoxKind kind, QWidget* parent, const std::string& title, const std::string& text) {
  return route(Box{kind, title, text, parent});
}

}  // namespace

bool ask_yes_no(QWidget* parent, const std::string& title, const std::string& text) {
  return route(BoxKind::Question, parent, title, text);
}

bool ask_before_deleting(QWidget* parent, const std::string& title, const std::string& text) {
  return route(Box{BoxKind::Question, title, text, parent, true});
}

void show_error(QWidget* parent, const std::string& title, const std::string& text) {
  route(BoxKind::Error, parent, title, text);
}

void show_info(QWidget* parent, const std::string& title, const std::string& text) {
  route(BoxKind::Information, parent, title, text);
}

void destroy_window(QPointer<QWidget>& window, QObject* filter) {
  // The caller's pointer is cleared before anything touches the window, so it is null even if a
  // step below throws. The QPointer copy also reads as null when the window is already gone.
  QPointer<QWidget> doomed = window;
  window = nullptr;
  if (!doomed) return;
  try {
    doomed->removeEventFilter(filter);
    doomed->hide();
    doomed->deleteLater();
  } catch (...) {
    logging::get_logger("ui").exception(logging::Level::Debug, "Fenster ließ sich nicht schließen");
  }
}

}  // namespace wortfang::ui
