// A setting that exists only in the tests: one more row over an existing member, to show that a
// row alone brings a setting into loading, repair, the template, the window and the rebuild rule.
#pragma once

#include <vector>

#include "wortfang/config/settings_schema.h"

namespace wortfang::test {

// The log size once more, under its own key, shown in kilobytes and capped at 64 MiB.
inline const settings::Field EXTRA_SETTING{
    .section = "logging",
    .key = "size_limit",
    .member = settings::member<&Config::logging, &LoggingCfg::max_bytes>,
    .kind = settings::Kind::integer,
    .floor = 16384,
    .cap = 64 * 1024 * 1024,
    .page = settings::Page::advanced,
    .control = settings::Control::number,
    .label = "Protokollgröße (KB):",
    .group = "Protokoll und Pfade",
    .row = 2,
    .per_shown = 1024,
    .minimum = 16,
    .maximum = 65536,
    .step = 64,
    .rebuilds = settings::recorder,
};

// The program's rows and the extra one after them.
inline std::vector<settings::Field> schema_with_extra_setting() {
  std::vector<settings::Field> rows(settings::fields().begin(), settings::fields().end());
  rows.push_back(EXTRA_SETTING);
  return rows;
}

}  // namespace wortfang::test
