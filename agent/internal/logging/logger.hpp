// The structured logger: one JSON object per line.
//
//   auto file = logging::OpenRotating(paths.LogDir, "agent.log");
//   logging::Logger log =
//       logging::New(logging::Level::kInfo, *file).With({logging::Str("mode", "service")});
//   log.Warn("connexion perdue", {logging::Err(err), logging::Str("retry_in", "4s")});
//
// A record is written as {"time":...,"level":...,"msg":...,<attributes>} and a line break, in
// one Write of the writer: "time" is the moment of the record in local time with its UTC offset
// (RFC 3339 with up to nine fraction digits, trailing zeros dropped), "level" is "INFO", "WARN"
// or "ERROR", then the attributes fixed on the logger by With (oldest first), then the record's
// own in the order given. Values keep their JSON kind (strings, numbers, booleans); an error is
// written as its text. Strings are escaped as JSON requires ("<", ">" and "&" stay as they are,
// since no browser reads these lines); no source location is written and no attribute is
// rewritten or removed (a key given twice appears twice).
//
// Thread safety: a Logger is a small value; copies and children made by With share one lock and
// one fan-out, and every method may be called from any thread. Records are formatted outside
// the lock and written under it, so lines never interleave. A failed write is dropped without a
// report (the line is lost): logging never fails its caller.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/internal/logging/writer.hpp"
#include "base/clock.hpp"
#include "base/errors.hpp"
#include "base/time.hpp"

namespace vls::logging {

enum class Level : int {
  kInfo = 0,
  kWarn = 4,
  kError = 8,
};

// "INFO", "WARN", "ERROR".
std::string_view LevelName(Level level);

// One attribute of a record: a key and a value of one of the JSON kinds.
struct Attr {
  using Value = std::variant<std::string, int64_t, uint64_t, double, bool>;
  std::string key;
  Value value;
};

Attr Str(std::string key, std::string_view value);
Attr Int(std::string key, int64_t value);
Attr Uint(std::string key, uint64_t value);
// A finite number in the shortest form that reads back the same; NaN and the infinities, which
// JSON cannot hold, are written as the strings "NaN", "+Inf" and "-Inf".
Attr Float(std::string key, double value);
Attr Bool(std::string key, bool value);
// The error's text under "err" (the key every package uses), or under `key`; "<nil>" for no
// error.
Attr Err(const base::Error& err);
Attr Err(std::string key, const base::Error& err);
// A span as Go's duration text ("1m30s", "250ms"). Delays shown to people in whole seconds
// (the "retry_in" attribute) go through base::FormatDurationSeconds and Str instead.
Attr Dur(std::string key, base::Duration value);

class Logger {
 public:
  // A logger that drops every record.
  Logger() = default;

  void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(Level::kInfo, msg, std::span<const Attr>(attrs.begin(), attrs.size()));
  }
  void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(Level::kWarn, msg, std::span<const Attr>(attrs.begin(), attrs.size()));
  }
  void Error(std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(Level::kError, msg, std::span<const Attr>(attrs.begin(), attrs.size()));
  }
  // Writes one record when `level` is at least the logger's minimum level.
  void Log(Level level, std::string_view msg, std::span<const Attr> attrs) const;

  // A child that writes `attrs` on every record, after those this logger already fixes.
  Logger With(std::initializer_list<Attr> attrs) const;

  // Whether a record of `level` would be written.
  bool Enabled(Level level) const;

  struct Sink;

 private:
  Logger(std::shared_ptr<Sink> sink, std::shared_ptr<const std::vector<Attr>> fixed)
      : sink_(std::move(sink)), fixed_(std::move(fixed)) {}
  friend Logger New(Level, std::vector<std::shared_ptr<Writer>>, const base::Clock&);

  std::shared_ptr<Sink> sink_;                      // null: records are dropped
  std::shared_ptr<const std::vector<Attr>> fixed_;  // never null when sink_ is set
};

// A logger writing the records of `level` and above to every writer, in the given order,
// through one fan-out that stops at the first writer that fails. A writer that is a MultiWriter
// is replaced by its members (one level deep), so every record reaches each underlying writer
// once, through that one fan-out. Times come from `clock`, which must outlive the logger and its
// children (SystemClock lives as long as the process).
Logger New(Level level, std::vector<std::shared_ptr<Writer>> writers,
           const base::Clock& clock = base::SystemClock());

template <typename... W>
Logger New(Level level, std::shared_ptr<W>... writers) {
  return New(level, std::vector<std::shared_ptr<Writer>>{std::move(writers)...});
}

}  // namespace vls::logging
