// The data folder holds every dictated text (history, kept audio, log): it and the files in it belong
// to their owner alone. Main thread at start.
#pragma once

#include <filesystem>
#include <system_error>

#include "wortfang/config/config.h"

namespace wortfang {

// Creates the data folder (and missing parents) readable by its owner only; `ec` tells why not.
void create_data_folder(std::error_code& ec);

// Takes group and other rights from the data folder, the folders of the log and of kept audio inside
// it, the files directly in the data folder, and the files of `cfg` wherever they lie (configuration,
// rules, history with its journal files, the log with its backups, kept recordings). The model cache
// is left alone. Failures are skipped. Returns how many entries were changed.
int tighten_data_folder(const Config& cfg);

}  // namespace wortfang
