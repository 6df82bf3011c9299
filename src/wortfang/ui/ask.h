// Message boxes of the windows, routed through one seam so that tests can answer them, and the
// clean-up the windows share. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

class QMessageBox;

namespace wortfang::ui {

enum class BoxKind { Error, Question, Information };

// One box as it would have been shown: modal to `parent`.
struct Box {
  BoxKind kind = BoxKind::Error;
  std::string title;
  std::string text;
  QWidget* parent = nullptr;
  // A question whose "Ja" destroys something: "Nein" is the default, so Return alone keeps it.
  bool no_by_default = false;
};

// Answers a box instead of the user; the result counts for questions only (true = "yes").
using Answerer = std::function<bool(const Box&)>;

// Shows a question box with "Ja" and "Nein"; true for "Ja".
bool ask_yes_no(QWidget* parent, const std::string& title, const std::string& text);
// The same for a question before deleting: "Nein" is the default button.
bool ask_before_deleting(QWidget* parent, const std::string& title, const std::string& text);
void show_error(QWidget* parent, const std::string& title, const std::string& text);
void show_info(QWidget* parent, const std::string& title, const std::string& text);

// While it lives, every box goes to `answerer` instead of the screen and is recorded in `boxes`.
class ScopedAnswerer {
 public:
  explicit ScopedAnswerer(Answerer answerer);
  // Answers every question with `yes`.
  explicit ScopedAnswerer(bool yes);
  ~ScopedAnswerer();
  ScopedAnswerer(const ScopedAnswerer&) = delete;
  ScopedAnswerer& operator=(const ScopedAnswerer&) = delete;

  const std::vector<Box>& boxes() const { return boxes_; }
  void clear() { boxes_.clear(); }
  // Records the box and gives the answerer's reply; the box functions call it.
  bool answer(const Box& box);

 private:
  Answerer answerer_;
  std::vector<Box> boxes_;
  ScopedAnswerer* previous_;
};

// The box as it would be shown, not yet executed.
std::unique_ptr<QMessageBox> build_box(const Box& box);

// Hides the top-level window and deletes it once its events are done (so it may be called from one
// of its own buttons), takes `filter` off it and clears the pointer. Failures are logged only.
void destroy_window(QPointer<QWidget>& window, QObject* filter);

}  // namespace wortfang::ui
