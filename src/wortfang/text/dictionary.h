// Replacement dictionary: rules, their compiled patterns and the rules file. A built dictionary is
// only read afterwards: apply/apply_counted from any thread at once; save from one thread at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wortfang/base/error.h"

namespace wortfang {

// A rule whose replacement cannot be built for a match (unknown group, bad escape) or whose pattern
// exceeds the matching limits; the text of the dictation then goes on unchanged.
WORTFANG_ERROR_KIND(DictionaryError);

struct Rule {
  std::string pattern;
  std::string replacement;
  bool whole_word = true;
  bool match_case = false;
  bool regex = false;
  bool enabled = true;

  // "{pattern} -> {replacement}", the rule's name in log lines.
  std::string label() const;
  bool operator==(const Rule&) const = default;
};

struct RuleError {
  Rule rule;
  std::string message;
};

struct Applied {
  std::string text;
  int count = 0;
};

class Dictionary {
 public:
  static constexpr int FORMAT_VERSION = 1;

  // Copies the rules and compiles them at once. An empty path means "no path".
  explicit Dictionary(std::vector<Rule> rules = {}, std::filesystem::path path = {});

  // Rebuilds the compiled list and the errors from the rules.
  const std::vector<RuleError>& compile();

  std::string apply(std::string_view text) const;
  // Throws DictionaryError when a replacement cannot be built or a pattern runs out of its limits.
  Applied apply_counted(std::string_view text) const;

  // Never fails: a missing, unreadable or malformed file gives an empty dictionary with that path.
  static Dictionary load(const std::filesystem::path& path);
  // Whether a file stands at `path` that load() ignores (unreadable, no JSON, no rule list): what the
  // user wrote there is in no running dictionary, so a save must not simply replace it. Logs nothing.
  static bool unloadable(const std::filesystem::path& path);
  // Writes all rules via "<name>.tmp" and a rename; without a path the dictionary's own is used
  // (std::invalid_argument when there is none). File-system errors reach the caller.
  std::filesystem::path save(const std::filesystem::path& path = {});

  const std::filesystem::path& path() const { return path_; }
  const std::vector<Rule>& rules() const { return rules_; }
  const std::vector<RuleError>& errors() const { return errors_; }
  std::size_t len() const { return rules_.size(); }
  std::size_t active_count() const { return compiled_.size(); }

  // The file text for these rules (UTF-8, two-blank indent, the system's line ends).
  static std::string render(const std::vector<Rule>& rules);

 private:
  struct Compiled;
  std::filesystem::path path_;
  std::vector<Rule> rules_;
  std::vector<RuleError> errors_;
  // Shared between copies: a compiled pattern is never changed after it was built.
  std::vector<std::shared_ptr<const Compiled>> compiled_;
};

// The replacement with its first letter raised when the match begins with a capital and the
// replacement with a small letter; otherwise the replacement unchanged.
std::string adapt_case(std::string_view found, std::string_view replacement);

}  // namespace wortfang
