/*
 * Implements the free functions of engine choice. It checks whether an engine is available through
 * the runtime lookup, writes the German status and description texts, imports a fetched archive or
 * Whisper's voice-activity file into the model folder, and builds the engine object. Each decision
 * tests whether config.model.engine equals exactly "whisper", and any other value is treated as
 * Parakeet. archive_of links the configuration to its archive record, which both model_failure and
 * import_model use.
 */
#include "wortfang/speech/engines.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "wortfang/base/atomic_file.h"
#include "wortfang/base/logging_setup.h"
#include "wortfang/base/text_helpers.h"
#include "wortfang/config/config.h"
#include "wortfang/speech/loaded_model.h"
#include "wortfang/speech/model_download.h"
#include "wortfang/speech/parakeet_engine.h"
#include "wortfang/speech/sherpa.h"
#include "wortfang/speech/whisper_engine.h"

namespace wortfang::engines {

namespace {

int whisper_mb(const Config& config) {
  // A Whisper model name with no known size is shown with a 500 MB estimate.
  return whisper::model_size_mb(config.model.name).value_or(500);
}

}  // namespace

bool is_available(std::string_view engine) {
  // Names outside ENGINES are refused before the runtime lookup. Every listed engine depends on
  // the same runtime, so each gets the same answer from it.
  if (std::find(ENGINES.begin(), ENGINES.end(), engine) == ENGINES.end()) return false;
  return sherpa::find_runtime().has_value();
}

std::vector<std::string> available() {
  std::vector<std::string> out;
  for (auto e : ENGINES)
    if (is_available(e)) out.emplace_back(e);
  return out;
}

bool uses_whisper_options(std::string_view engine) { return engine == "whisper"; }

bool selection_needed(const std::vector<std::string>& verfuegbar) { return verfuegbar.size() > 1; }

std::string language_name(std::string_view code) {
  // The code is matched trimmed and lower-cased. For example, " DE\n" gives "Deutsch", while blank
  // input matches "" and gives "automatisch". Unknown codes are returned as given, untrimmed.
  const std::string key = ascii::lower(ascii::trim(code, ascii::BLANKS_AND_LINE_BREAKS));
  for (const auto& [c, name] : LANGUAGE_NAMES)
    if (c == key) return std::string(name);
  return std::string(code);
}

std::vector<std::string> status_text(const Config& config, bool model_present, const std::string& failure) {
  const bool whisper = config.model.engine == "whisper";
  std::string name, language;
  if (whisper) {
    name = "Whisper " + config.model.name;
    const auto shown = language_name(config.model.language);
    // Both "auto" and an empty code show "automatisch", so either one gives the
    // automatic-detection sentence.
    language = shown == "automatisch" ? "Die Sprache wird automatisch erkannt."
                                      : fmt::format("Eingestellte Sprache: {}.", shown);
  } else {
    name = "Parakeet TDT 0.6B v3";
    language = fmt::format("Erkennt {} europäische Sprachen von allein - auch gemischt, ohne Umschalten.",
                           PARAKEET_SPRACHEN);
  }
  // A present model gives two lines. Otherwise a recorded failure takes the place of the download
  // promise, and only without one does the third line depend on auto_download.
  if (model_present) return {name + " ist eingerichtet und bereit.", language};
  if (!failure.empty()) return {name, language, "Das Sprachmodell fehlt. " + failure};
  const std::string third =
      config.model.auto_download
          ? fmt::format("Das Sprachmodell wird beim nächsten Start einmalig geladen ({} MB).",
                        whisper ? whisper_mb(config) : parakeet::ARCHIVE_MB)
          : std::string("Das Sprachmodell fehlt, und der automatische Download ist abgeschaltet. Bis dahin kann "
                        "nichts erkannt werden.");
  return {name, language, third};
}

namespace {

// A Whisper name can have no archive, which gives nullopt. The Parakeet branch always returns an
// archive.
std::optional<model_download::ArchiveModel> archive_of(const Config& config) {
  if (config.model.engine == "whisper") return whisper::archive_model(config.model.name);
  return parakeet::archive();
}

}  // namespace

std::string model_failure(const Config& config) {
  const auto archive = archive_of(config);
  // A model without an archive has no recorded failure and gives an empty text.
  return archive ? model_download::last_failure(archive->id) : std::string();
}

std::filesystem::path import_model(const Config& config, const std::filesystem::path& file,
                                   const DownloadProgress& progress) {
  // Resolved before the archive lookup and before the file is read.
  const auto cache = require_cache_dir(settings_from(config).cache_dir);
  const auto archive = archive_of(config);
  if (!archive)
    throw DownloadError(
        fmt::format("Zum Modell '{}' ist kein Archiv bekannt; es kann nur als Ordner von Hand "
                    "bereitgestellt werden.",
                    config.model.name));
  // Only an .onnx file under Whisper takes this path, and every other file is imported as an
  // archive. The digest is compared before any byte is written, so a wrong file never reaches the
  // model folder.
  if (config.model.engine == "whisper" && file.extension() == ".onnx") {
    // Whisper's voice-activity model is a single file published beside the archives.
    const std::string got = model_download::sha256_of_import(file, progress);
    if (got != whisper::VAD_SHA256)
      throw file_digest::mismatch(
          fmt::format("Die Datei ist nicht das Sprachaktivitätsmodell {} (Prüfsumme stimmt nicht).",
                      whisper::VAD_FILE),
          file, {std::string(whisper::VAD_SHA256)}, got);
    const auto target = cache / std::string(whisper::VAD_FILE);
    std::error_code ec;
    // If the folder cannot be created, the file is not read, and the error is reported below.
    std::filesystem::create_directories(cache, ec);
    if (!ec) {
      std::ifstream in(file, std::ios::binary);
      // Reads the whole file into memory and replaces the target in one step. An unopened or
      // failed stream becomes io_error, and a filesystem error from the replacement is kept as its
      // code, so every failure ends in the single DownloadError below.
      const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (!in.bad() && in.is_open()) {
        try {
          replace_file_atomically(target, bytes);
        } catch (const std::filesystem::filesystem_error& e) {
          ec = e.code();
        }
      } else {
        ec = std::make_error_code(std::errc::io_error);
      }
    }
    if (ec)
      throw DownloadError(
          fmt::format("{} konnte nicht angelegt werden: {}", target.string(), logging::german_reason(ec)));
    return target;
  }
  return model_download::import_archive(file, cache, *archive, progress);
}

std::string describe(const Config& config) {
  if (config.model.engine == "whisper") {
    const auto mb = whisper::model_size_mb(config.model.name);
    return mb ? fmt::format("Whisper {}, ca. {} MB", config.model.name, *mb) : "Whisper " + config.model.name;
  }
  return fmt::format("Parakeet TDT 0.6B v3, {} MB", parakeet::ARCHIVE_MB);
}

EngineSettings settings_from(const Config& config) {
  auto dir = config.model_cache();
  // An empty model_cache() becomes nullopt, the "none set" that EngineSettings describes.
  return {config.model, dir.empty() ? std::nullopt : std::make_optional(std::move(dir))};
}

std::unique_ptr<Engine> build(const Config& config) {
  if (config.model.engine == "whisper") return std::make_unique<WhisperEngine>(settings_from(config));
  return std::make_unique<ParakeetEngine>(settings_from(config));
}

}  // namespace wortfang::engines
