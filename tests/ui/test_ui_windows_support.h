// Driving the windows in offscreen tests: buttons by their text, keys as press/release pairs.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTabWidget>
#include <QWidget>
#include <QtTest/QTest>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wortfang/ui/ask.h"

namespace wortfang::test {

// A text as read, without the "&" that marks its mnemonic ("&&" stays one "&").
inline QString without_mnemonic(const QString& text) {
  QString plain;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    plain += text[i];
  }
  return plain;
}

// The button whose text reads `text`, mnemonic marker aside.
inline QPushButton* find_button(QWidget* root, const char* text) {
  if (!root) return nullptr;
  for (auto* b : root->findChildren<QPushButton*>()) {
    if (without_mnemonic(b->text()) == QString::fromUtf8(text)) return b;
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

// The widget that has the keyboard focus in `window`.
inline QWidget* focused(QWidget* window) {
  QWidget* w = QApplication::focusWidget();
  return w && w->window() == window ? w : window->focusWidget();
}

// A key as the user gives it: to the focused widget, through the shortcut map first (so that Alt+letter
// reaches its mnemonic).
inline void key(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  // Shortcuts answer only in the active window, as on a desktop.
  if (QApplication::activeWindow() != window) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window)) << "window not active";
  }
  QWidget* target = focused(window);
  ASSERT_NE(target, nullptr) << "nothing focused";
  QTest::keyClick(target, key, modifiers);
  // A button's mnemonic clicks it as an animation, a moment later.
  if (modifiers & Qt::AltModifier) QTest::qWait(250);
}

// The mnemonic letter of a text ("&Suchen" gives 's'), 0 without one.
inline QChar mnemonic_of(const QString& text) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'&') continue;
    if (text[i + 1] == u'&') {
      ++i;
      continue;
    }
    return text[i + 1].toLower();
  }
  return QChar();
}

// Every visible button of a window has a mnemonic, labels with a buddy and tabs count too, and no
// letter stands twice. Returns the faults, one a line.
// With `pages` (a window's tab pages), letters count per page: a control on one page and the
// controls outside all pages; fold-out headers (style "Klapp") are left out, and only push buttons
// must have a letter.
inline std::string mnemonic_faults(QWidget* window, const std::vector<QWidget*>& pages = {}) {
  if (!pages.empty()) {
    std::string faults;
    for (QWidget* page : pages) {
      auto scoped = [&](QWidget* w) {
        if (w->property("stil").toString() == QStringLiteral("Klapp")) return false;
        if (page->isAncestorOf(w)) return true;
        return std::none_of(pages.begin(), pages.end(), [&](QWidget* p) { return p->isAncestorOf(w); });
      };
      std::map<QChar, QString> seen;
      for (auto* b : window->findChildren<QAbstractButton*>()) {
        if (!scoped(b) || b->text().isEmpty() || b->inherits("QToolButton")) continue;
        const QChar letter = mnemonic_of(b->text());
        if (letter.isNull()) {
          // On a page of many fields the letters can run out; a push button always has one.
          if (b->inherits("QPushButton")) faults += "ohne Kürzel: " + b->text().toStdString() + "\n";
          continue;
        }
        auto [it, fresh] = seen.emplace(letter, b->text());
        if (!fresh) faults += "doppelt: " + it->second.toStdString() + " / " + b->text().toStdString() + "\n";
      }
      for (auto* l : window->findChildren<QLabel*>()) {
        if (!scoped(l) || !l->buddy()) continue;
        const QChar letter = mnemonic_of(l->text());
        if (letter.isNull()) continue;
        auto [it, fresh] = seen.emplace(letter, l->text());
        if (!fresh) faults += "doppelt: " + it->second.toStdString() + " / " + l->text().toStdString() + "\n";
      }
    }
    return faults;
  }
  std::string faults;
  std::map<QChar, QString> seen;
  auto take = [&](const QString& text, bool required) {
    const QChar letter = mnemonic_of(text);
    if (letter.isNull()) {
      if (required) faults += "ohne Kürzel: " + text.toStdString() + "\n";
      return;
    }
    auto [it, fresh] = seen.emplace(letter, text);
    if (!fresh) faults += "doppelt: " + it->second.toStdString() + " / " + text.toStdString() + "\n";
  };
  for (auto* b : window->findChildren<QAbstractButton*>()) {
    if (b->window() != window || b->text().isEmpty() || b->inherits("QToolButton")) continue;
    take(b->text(), true);
  }
  for (auto* l : window->findChildren<QLabel*>()) {
    if (l->window() == window && l->buddy()) take(l->text(), true);
  }
  for (auto* t : window->findChildren<QTabWidget*>()) {
    for (int i = 0; i < t->count(); ++i) take(t->tabText(i), false);
  }
  return faults;
}

// The boxes as readable lines, for failure messages.
inline std::string describe(const std::vector<ui::Box>& boxes) {
  std::string text;
  for (const auto& box : boxes) text += "[" + box.title + "] " + box.text + "\n";
  return text;
}

}  // namespace wortfang::test
