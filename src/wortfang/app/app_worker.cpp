// The job worker: model preparation, the transcription pipeline, the idle watchdog and the unload.
#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "wortfang/app/app.h"
#include "wortfang/app/app_log.h"
#include "wortfang/base/text_helpers.h"
#include "wortfang/platform/desktop.h"
#include "wortfang/platform/os_texts.h"

namespace wortfang {

namespace {
const logging::Logger& log() { return detail::app_log(); }

// A transfer failure already names its next step; a refused or broken archive gets the way around
// the network.
std::string download_notice(const DownloadError& e) {
  // Shared by job_prepare_model_ and load_model_, so a failed download reads the same whether it
  // happens at start or on first use.
  return fmt::format("Das Modell konnte nicht heruntergeladen werden: {} Bitte erneut versuchen {}", e.what(),
                     model_download::IMPORT_HINT);
}
}  // namespace

// The job is appended under the mutex, and the waiting taker is woken after the lock is released.
// Jobs therefore run in the order they were posted.
void DictationApp::put_job_(Job job) {
  {
    std::lock_guard lock(jobs_mutex_);
    jobs_.push_back(std::move(job));
  }
  jobs_cv_.notify_one();
}

// Without wait_s, it blocks until a job arrives. With wait_s, it returns nullopt once that many
// seconds pass with the queue still empty. It always takes from the front.
std::optional<DictationApp::Job> DictationApp::take_job_(std::optional<double> wait_s) {
  std::unique_lock lock(jobs_mutex_);
  const auto ready = [this] { return !jobs_.empty(); };
  if (!wait_s)
    jobs_cv_.wait(lock, ready);
  else if (!jobs_cv_.wait_for(lock, std::chrono::duration<double>(*wait_s), ready))
    return std::nullopt;
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

// An empty Job in the queue ends the loop. Before the loop ends, one final history pass runs in
// last mode.
void DictationApp::worker_loop_() {
  for (;;) {
    // Entries the history refused are written again between the jobs.
    auto next = take_job_(pending_history_.empty() ? std::nullopt : std::optional(history_retry_every_));
    // A timeout becomes a job that only retries the pending history entries.
    Job job = next ? std::move(*next) : [this] { write_pending_history_(); };
    if (!job) {
      write_pending_history_(true);
      return;
    }
    // A throwing job is reported with the error sound and a notice, then the state goes to idle
    // and the loop keeps serving. This also catches the paste failure that job_transcribe_
    // rethrows.
    try {
      job();
    } catch (...) {
      log().exception(logging::Level::Error, "Auftrag im Worker fehlgeschlagen");
      sounds_->play("error");
      notify("Unerwarteter Fehler - Details stehen im Protokoll.");
      set_state_(AppState::idle);
    }
  }
}

void DictationApp::store_in_history_(PendingEntry entry) {
  // The deadline is fixed when the entry is queued. For example, with history_retry_for_ at 60, an
  // entry the store keeps refusing is dropped with a notice at its first pass after 60 s.
  entry.give_up_at = monotonic_() + history_retry_for_;
  // Behind any entry still waiting: the history keeps the order of the dictations.
  pending_history_.push_back(std::move(entry));
  write_pending_history_();
}

// Writes from the front. After the first refusal, no further add is tried in this pass. From then
// on, entries at the front that are past give_up_at are dropped with the refusal as reason, and
// the first one still in time stops the pass. Example: A (deadline 100) and B (deadline 130) at
// now 110, store refuses A: A is dropped with a notice, B is not tried and waits. In last mode,
// every remaining entry is dropped and logged as lost.
void DictationApp::write_pending_history_(bool last) {
  auto store = history_.load();
  const auto c = cfg();
  bool wrote = false;
  std::string refusal;  // the store's reason, once it refused an entry in this turn
  const double now = monotonic_();
  while (!pending_history_.empty()) {
    PendingEntry& e = pending_history_.front();
    if (refusal.empty()) {
      try {
        ++e.attempts;
        store->add(e.created_at, e.duration, e.text, e.language, e.model, e.compute_seconds, e.audio_path);
        if (e.attempts > 1) log().info("Eintrag nach {} Versuchen in die Historie geschrieben", e.attempts);
        pending_history_.pop_front();
        wrote = true;
        continue;
      } catch (const std::exception& error) {
        refusal = error.what();
        // The full exception is logged only on an entry's first attempt, so retries do not repeat
        // it.
        if (e.attempts == 1) {
          log().exception(logging::Level::Error, "Eintrag konnte nicht in die Historie geschrieben werden");
          if (!last)
            log().info("Neuer Versuch alle {:.0f} s, höchstens {:.0f} s lang", history_retry_every_,
                       history_retry_for_);
        }
      }
    }
    // The store refuses for now: the entries behind wait as well, and those past their time go.
    if (!last && now < e.give_up_at) break;
    const std::string preview = preview_text(e.text);
    if (last) {
      log().error("Eintrag ({} Zeichen) geht verloren: die Historie nimmt ihn nicht an ({})",
                  utf8_chars(e.text), refusal);
    } else if (e.on_clipboard) {
      notify_(fmt::format("„{}“ wurde in die Zwischenablage kopiert, aber nicht im Verlauf gespeichert: {}",
                          preview, refusal),
              "In Zwischenablage kopiert",
              fmt::format("In Zwischenablage kopiert, aber nicht im Verlauf gespeichert ({} Zeichen): {}",
                          utf8_chars(e.text), refusal));
    } else {
      notify_(fmt::format("„{}“ wurde nicht im Verlauf gespeichert: {}", preview, refusal),
              "Nicht im Verlauf gespeichert",
              fmt::format("Nicht im Verlauf gespeichert ({} Zeichen): {}", utf8_chars(e.text), refusal));
    }
    pending_history_.pop_front();
  }
  // Pruning runs only after at least one entry was written in this pass. A prune failure is logged
  // and nothing more.
  if (!wrote) return;
  try {
    store->prune(c->history.max_entries);
  } catch (const std::exception&) {
    log().exception(logging::Level::Error, "Eintrag konnte nicht in die Historie geschrieben werden");
  }
}

// Runs on the worker. The startup warning is shown once, then cleared. The job downloads the model
// if it is missing and allowed, loads and warms it when preload is set, announces readiness, and
// leaves the state at idle. Each failure kind maps to no_model or error.
void DictationApp::job_prepare_model_() {
  if (!startup_warning_.empty()) {
    notify(startup_warning_);
    startup_warning_.clear();
  }
  set_state_(AppState::loading);
  const auto c = cfg();
  auto engine = transcriber_.load();
  const auto download_failed = [this](const std::string& notice) {
    log().exception(logging::Level::Error, "Modell konnte nicht heruntergeladen werden");
    set_state_(AppState::error, "Modellfehler");
    sounds_->play("error");
    notify(notice);
  };
  try {
    if (!engine->is_downloaded()) {
      const std::string modell = parts_.describe_engine(*c);
      // A missing model with downloads switched off is not an error: the state becomes no_model
      // and the job ends.
      if (!c->model.auto_download) {
        set_state_(AppState::no_model);
        notify(fmt::format("Das Sprachmodell ({}) fehlt und der automatische Download ist abgeschaltet.", modell));
        return;
      }
      // -1 makes the first progress report, even 0 %, differ from the stored value, so it reaches
      // the tray.
      download_pct_ = -1;
      // Announced only once the server answers: without network the failure is the one notice.
      bool announced = false;
      engine->ensure_downloaded([&](std::uint64_t geladen, std::uint64_t gesamt) {
        // The first progress callback sets the flag and announces the download; later callbacks
        // only update the percentage.
        if (!announced) {
          announced = true;
          notify(fmt::format(
              "Das Sprachmodell ({}) wird einmalig heruntergeladen. Das kann einige Minuten dauern.",
              modell));
        }
        on_download_(geladen, gesamt);
      });
    }
    // Without preload, the model is loaded on the first transcription through ensure_model_.
    if (c->model.preload) {
      load_model_(*engine, c->model.auto_download);
      try {
        // A failed warmup is only logged at debug level; the job still announces readiness.
        engine->warmup();
      } catch (const std::exception&) {
        log().exception(logging::Level::Debug, "Aufwärmen fehlgeschlagen");
      }
    }
    if (hotkey_works_())
      notify(fmt::format("Bereit. {} startet und beendet die Aufnahme.", hotkey_label()));
    else
      notify(
          "Bereit. Kein Hotkey – in den Einstellungen unter Allgemein wählen. Bis dahin startet und beendet "
          "das Tray-Menü die Aufnahme.");
    set_state_(AppState::idle);
  } catch (const ModelNotAvailable& e) {
    log().error("{}", e.what());
    set_state_(AppState::no_model);
    notify(e.what());
  } catch (const NetworkError& e) {
    download_failed(e.what());
  } catch (const DownloadError& e) {
    download_failed(download_notice(e));
  } catch (const std::exception& e) {
    log().exception(logging::Level::Error, "Modell konnte nicht vorbereitet werden");
    set_state_(AppState::error, "Modellfehler");
    sounds_->play("error");
    // The engines name the load failure themselves, often with this very prefix.
    constexpr std::string_view prefix = "Modell konnte nicht geladen werden: ";
    const std::string why = e.what();
    // A message that already starts with the prefix stays as it is. A bare "X" becomes "Modell
    // konnte nicht geladen werden: X".
    notify(why.starts_with(prefix) ? why : fmt::format("{}{}", prefix, why));
  }
}

void DictationApp::on_download_(std::uint64_t geladen, std::uint64_t gesamt) {
  // An unknown total (0) is skipped, which also keeps the division below from dividing by zero.
  if (gesamt == 0) return;
  // Example: 250 of 1000 bytes gives 25. If loaded bytes ever exceed the total, the value is held
  // at 100.
  const auto p = static_cast<int>(std::min<std::uint64_t>(geladen * 100 / gesamt, 100));
  if (p == download_pct_) return;
  download_pct_ = p;
  set_state_(AppState::loading, fmt::format("{} %", p));
}

// Does nothing while the model is loaded. After an idle unload, this is where the model comes
// back.
void DictationApp::ensure_model_() {
  auto engine = transcriber_.load();
  if (engine->is_loaded()) return;
  set_state_(AppState::loading);
  load_model_(*engine, cfg()->model.auto_download);
}

// A model that the load could not fetch is simply not there: the dictation ends with that notice.
void DictationApp::load_model_(Engine& engine, bool allow_download) {
  // Other exceptions from the load pass through unchanged and reach the generic handlers of the
  // callers.
  try {
    engine.load(allow_download);
  } catch (const NetworkError& e) {
    throw ModelNotAvailable(e.what());
  } catch (const DownloadError& e) {
    throw ModelNotAvailable(download_notice(e));
  }
}

void DictationApp::job_transcribe_(const Recording& recording) {
  auto c = cfg();
  std::filesystem::path saved;
  // The WAV is written when audio is kept or the recording reaches SAVE_WAV_ABOVE_SECONDS, so a
  // long dictation survives a failed recognition. A failed save leaves saved empty and the job
  // continues.
  if (c->audio.keep_audio || recording.duration >= SAVE_WAV_ABOVE_SECONDS) {
    try {
      saved = parts_.save_wav(recording, c->audio_folder());
    } catch (const std::exception&) {
      log().exception(logging::Level::Error, "Audiodatei konnte nicht gesichert werden");
      saved.clear();
    }
  }

  Transcript transcript;
  auto engine = transcriber_.load();
  try {
    ensure_model_();
    // Read again after ensure_model_, so the transcription and the log line below use the current
    // engine, not the pointer read before the load.
    engine = transcriber_.load();
    set_state_(AppState::transcribing, fmt::format("{:.0f} s", recording.duration));
    transcript = engine->transcribe(recording.samples, recording.samplerate);
  } catch (const ModelNotAvailable& e) {
    set_state_(AppState::no_model);
    sounds_->play("error");
    notify(fmt::format("{}{}", e.what(),
                       saved.empty() ? std::string() : fmt::format(" Die Aufnahme liegt unter {}.", saved.string())));
    return;
  } catch (const std::exception& e) {
    log().exception(logging::Level::Error, "Transkription fehlgeschlagen");
    set_state_(AppState::error, "Transkription");
    sounds_->play("error");
    notify(fmt::format("Transkription fehlgeschlagen: {}.{}", e.what(),
                       saved.empty() ? std::string()
                                     : fmt::format(" Die Aufnahme wurde unter {} behalten.", saved.string())));
    return;
  }

  c = cfg();  // settings applied during the recognition count from here
  // Trimming is optional. An empty result after trimming and replacement discards the dictation
  // below.
  std::string text = c->output.trim_text ? unicode::trim(transcript.text) : transcript.text;
  try {
    auto [rewritten, n] = dictionary_.load()->apply_counted(text);
    text = std::move(rewritten);
    if (n > 0) log().info("Wörterbuch: {} Ersetzung(en)", n);
  } catch (const std::exception&) {
    log().exception(logging::Level::Error, "Wörterbuch konnte nicht angewendet werden");
  }

  log().info("Transkribiert: {:.1f} s Audio in {:.1f} s ({}, Sprache {}, {} MB festgelegt, Spitze {} MB, {} MB im "
             "System frei)",
             transcript.audio_seconds, transcript.compute_seconds, engine->backend(), transcript.language,
             parts_.system->eigener_festspeicher_mb(), parts_.system->eigene_speicherspitze_mb(),
             parts_.system->freier_arbeitsspeicher_mb());

  // A saved WAV is removed here unless keep_audio is set.
  if (text.empty()) {
    sounds_->play("empty");
    notify("Es wurde kein Text erkannt. Die Aufnahme wurde verworfen.");
    cleanup_audio_(saved);
    set_state_(AppState::idle);
    return;
  }

  bool clipboard_ok = true;
  try {
    parts_.clipboard->set_text(text);
  } catch (const std::exception& e) {
    log().exception(logging::Level::Error, "Zwischenablage nicht beschreibbar");
    notify(fmt::format("Zwischenablage nicht beschreibbar: {}", e.what()));
    clipboard_ok = false;
  }

  // The user waits for the text, not for the history (a synced write, and pruning grows with the
  // table): insert first, store after, and store also when the insertion throws.
  std::exception_ptr paste_failure;
  if (clipboard_ok && c->output.auto_paste) {
    try {
      auto_paste_(text);
    } catch (...) {
      paste_failure = std::current_exception();
    }
  }
  PendingEntry entry;
  entry.created_at = recording.started_at;
  entry.duration = recording.duration;
  entry.text = text;
  entry.language = transcript.language;
  entry.model = c->model.name;
  entry.compute_seconds = transcript.compute_seconds;
  // The path is stored only for audio that is kept; a WAV saved only for its length is deleted by
  // cleanup_audio_ and is not referenced.
  entry.audio_path = (!saved.empty() && c->audio.keep_audio) ? saved.string() : std::string();
  entry.on_clipboard = clipboard_ok;
  store_in_history_(std::move(entry));
  // Rethrown only after the entry is queued, so the history still gets the text. The worker loop
  // then reports the failure and sets idle; cleanup, the done sound and the success notice are
  // skipped.
  if (paste_failure) std::rethrow_exception(paste_failure);
  cleanup_audio_(saved);
  sounds_->play("done");
  // Dictated text stays out of the log file; the line names only its length.
  notify_(preview_text(text), "In Zwischenablage kopiert",
          fmt::format("In Zwischenablage kopiert ({} Zeichen)", utf8_chars(text)));
  set_state_(AppState::idle);
}

// Does nothing for an empty path or when audio is kept.
void DictationApp::cleanup_audio_(const std::filesystem::path& path) {
  if (path.empty() || cfg()->audio.keep_audio) return;
  std::error_code ec;
  std::filesystem::remove(path, ec);  // a file that is already gone is no error
  if (ec) {
    try {
      // The error is thrown and caught at once so that log().exception is called inside a handler
      // with this filesystem_error active.
      throw std::filesystem::filesystem_error("remove", path, ec);
    } catch (const std::exception&) {
      log().exception(logging::Level::Error, fmt::format("Audiodatei {} konnte nicht gelöscht werden", path.string()));
    }
  }
}

void DictationApp::auto_paste_(const std::string& text) {
  std::string ziel = parts_.clipboard->foreground_process();
  if (ziel.empty()) ziel = "unbekanntes Fenster";
  // An unknown rights status counts as not elevated, so the paste is tried.
  if (parts_.clipboard->foreground_is_elevated().value_or(false)) {
    log().info("Einfügen nach {} unterbleibt: erhöhte Rechte", ziel);
    notify(std::string(platform::OS_TEXTS.elevated_target));
    return;
  }
  const auto c = cfg();
  // The mode picks simulated typing or a Ctrl+V into the foreground window; both wait
  // paste_delay_ms.
  const bool typing = c->output.mode() == PasteMode::typing;
  const char* weise = typing ? "getippt" : "Strg+V";
  bool accepted = false;
  try {
    accepted = typing ? parts_.clipboard->type_text(text, c->output.paste_delay_ms)
                      : parts_.clipboard->paste(c->output.paste_delay_ms);
  } catch (const platform::InputUnavailable& e) {
    // The text is on the clipboard already: the user pastes it by hand.
    log().info("Einfügen nach {} unterbleibt: der Desktop erlaubt keine simulierte Eingabe", ziel);
    notify(e.what());
    return;
  } catch (const std::exception&) {
    log().exception(logging::Level::Error, fmt::format("Auto-Paste nach {} fehlgeschlagen ({})", ziel, weise));
    return;
  }
  // When the call returns false, the log names the platform's not-delivered text instead of
  // "abgesetzt".
  log().info("Einfügen ({}) nach {}: {}", weise, ziel,
             accepted ? std::string_view("abgesetzt") : platform::OS_TEXTS.not_delivered);
}

void DictationApp::start_leerlauf_waechter_() {
  // Wakes every LEERLAUF_TAKT seconds and returns as soon as stopping_ is set. A failing check is
  // logged and the loop goes on.
  waechter_ = NamedThread::start("Leerlauf", [this] {
    for (;;) {
      {
        std::unique_lock lock(stop_mutex_);
        if (stop_cv_.wait_for(lock, std::chrono::duration<double>(LEERLAUF_TAKT), [this] { return stopping_.load(); }))
          return;
      }
      try {
        leerlauf_pruefen_(monotonic_());
      } catch (const std::exception&) {
        log().exception(logging::Level::Error, "Leerlaufprüfung fehlgeschlagen");
      }
    }
  });
}

void DictationApp::leerlauf_pruefen_(double now) {
  // The flag keeps a second unload job from being queued while one is still waiting; job_unload_
  // clears it.
  if (entladen_vorgemerkt_) return;
  if (!entladen_faellig_(now)) return;
  entladen_vorgemerkt_ = true;
  put_job_([this] { job_unload_(); });
}

// The model is due for unloading only with a positive unload_after_seconds, a loaded engine, an
// idle state read under state_lock_, and enough time since letzte_nutzung_. Example: frist 600,
// last use at 1000, now 1600 gives 600 ≥ 600, so it is due.
bool DictationApp::entladen_faellig_(double now) {
  const long long frist = cfg()->model.unload_after_seconds;
  if (frist <= 0) return false;
  if (!transcriber_.load()->is_loaded()) return false;
  std::lock_guard lock(state_lock_);
  if (state_ != AppState::idle) return false;
  return now - letzte_nutzung_.load() >= static_cast<double>(frist);
}

void DictationApp::job_unload_() {
  // Cleared first, so a later check can queue a new unload even when this job returns early.
  entladen_vorgemerkt_ = false;
  {
    // Checked again, because a recording may have started between queueing the job and running it.
    std::lock_guard lock(state_lock_);
    if (state_ != AppState::idle) return;
  }
  auto engine = transcriber_.load();
  if (!engine->is_loaded()) return;
  const long long vorher = parts_.system->eigener_festspeicher_mb();
  engine->unload();
  // Memory is returned to the system before the second reading, so the difference reflects the
  // unload.
  parts_.system->give_back_memory();
  const long long nachher = parts_.system->eigener_festspeicher_mb();
  // A 0 reading counts as unknown: the detailed line needs both figures. The max keeps a growing
  // figure from showing as a negative amount freed.
  if (vorher != 0 && nachher != 0) {
    log().info("Modell nach {} s Leerlauf entladen: {} MB frei gegeben, jetzt {} MB festgelegt, {} MB im System frei",
               cfg()->model.unload_after_seconds, std::max(0LL, vorher - nachher), nachher,
               parts_.system->freier_arbeitsspeicher_mb());
  } else {
    log().info("Modell im Leerlauf entladen");
  }
}

}  // namespace wortfang
