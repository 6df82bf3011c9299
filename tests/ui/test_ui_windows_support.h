// Driving the windows in offscreen tests: buttons by their text, keys as press/release pairs.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wortfang/ui/ask.h"

namespace wortfang::test {

inline QPushButton* find_button(QWidget* root, const char* text) {
  if (!root) return nullptr;
  for (auto* b : root->findChildren<QPushButton*>()) {
    if (b->text() == QString::fromUtf8(text)) return b;
  }
  return nullptr;
}

inline void click_button(QWidget* root, const char* text) {
  QPushButton* button = find_button(root, text);
  ASSERT_NE(button, nullptr) << "no button " << text;
  button->click();
}

// One key pressed and released; `text` is what the key types (empty for control keys).
inline void press_key(QWidget* target, int key, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &release);
}

// Types the text character by character (non-ASCII included), each as its own key press and release.
inline void type_text(QWidget* target, const QString& text) {
  for (const QChar c : text) {
    const int key = c.isLetterOrNumber() ? QChar(c).toUpper().unicode() : c.unicode();
    press_key(target, key, QString(c));
  }
}

// The boxes as readable lines, for failure messages.
inline std::string describe(const std::vector<ui::Box>& boxes) {
  std::string text;
  for (const auto& box : boxes) text += "[" + box.title + "] " + box.text + "\n";
  return text;
}

}  // namespace wortfang::test
