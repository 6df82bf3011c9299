// The application object's logger ("wortfang.app"). Any thread.
#pragma once

#include "wortfang/base/logging_setup.h"

namespace wortfang::detail {

inline const logging::Logger& app_log() {
  static const logging::Logger logger = logging::get_logger("app");
  return logger;
}

}  // namespace wortfang::detail
