/*
 * Turns log calls into JSON lines and passes them to a fan-out of writers. New builds a Sink with
 * the level, the lock and the writers; With makes a longer list of fixed attributes and keeps the
 * same Sink, so a logger and its children share one lock. Log tests the level, formats the line in
 * a local string, and takes the lock just for the write.
 */
#include "agent/internal/logging/logger.hpp"

#include <cmath>
#include <mutex>
#include <utility>

#include "base/json_codec.hpp"

namespace vls::logging {

struct Logger::Sink {
  Sink(Level level, std::vector<std::shared_ptr<Writer>> writers, const base::Clock& clock)
      : level(level), fanout(std::move(writers)), clock(clock) {}
  const Level level;
  std::mutex mu;       // one record at a time through the fan-out
  MultiWriter fanout;  // guarded by mu
  // Held by reference: the sink does not keep the clock alive.
  const base::Clock& clock;
};

namespace {

void WriteValue(base::json::Writer& w, const Attr::Value& value) {
  std::visit(
      [&w](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // The constexpr chain drops the later branches for the other types, so the isnan and isinf
        // tests are compiled for double alone.
        if constexpr (std::is_same_v<V, std::string>) {
          w.String(v);
        } else if constexpr (std::is_same_v<V, int64_t>) {
          w.Int(v);
        } else if constexpr (std::is_same_v<V, uint64_t>) {
          w.Uint(v);
        } else if constexpr (std::is_same_v<V, bool>) {
          w.Bool(v);
        } else if (std::isnan(v)) {
          w.String("NaN");
        } else if (std::isinf(v)) {
          w.String(v > 0 ? "+Inf" : "-Inf");
        } else {
          w.Float(v);
        }
      },
      value);
}

void WriteAttrs(base::json::Writer& w, std::span<const Attr> attrs) {
  for (const Attr& attr : attrs) {
    w.Key(attr.key);
    WriteValue(w, attr.value);
  }
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
  }
  // Reached for a number cast to Level that matches no enumerator.
  return "INFO";
}

Attr Str(std::string key, std::string_view value) { return {std::move(key), std::string(value)}; }
Attr Int(std::string key, int64_t value) { return {std::move(key), value}; }
Attr Uint(std::string key, uint64_t value) { return {std::move(key), value}; }
Attr Float(std::string key, double value) { return {std::move(key), value}; }
Attr Bool(std::string key, bool value) { return {std::move(key), value}; }
Attr Err(const base::Error& err) { return Err("err", err); }
Attr Err(std::string key, const base::Error& err) {
  return {std::move(key), err ? err.message() : std::string("<nil>")};
}
Attr Dur(std::string key, base::Duration value) {
  return {std::move(key), base::FormatDuration(value)};
}

bool Logger::Enabled(Level level) const {
  // False without a sink, which is what lets Log use sink_ and fixed_ unchecked after this test.
  return sink_ && static_cast<int>(level) >= static_cast<int>(sink_->level);
}

void Logger::Log(Level level, std::string_view msg, std::span<const Attr> attrs) const {
  if (!Enabled(level)) return;
  std::string line;
  base::json::EncodeOptions options;
  options.escape_html = false;
  {
    base::json::Writer w(line, options);
    w.BeginObject();
    w.Key("time");
    // Read before the lock is taken, so lines from two threads may be written slightly out of time
    // order.
    w.String(sink_->clock.Now().Local().Format3339Nano());
    w.Key("level");
    w.String(LevelName(level));
    w.Key("msg");
    w.String(msg);
    WriteAttrs(w, *fixed_);
    WriteAttrs(w, attrs);
    w.EndObject();
  }
  line += '\n';
  std::lock_guard<std::mutex> lock(sink_->mu);
  sink_->fanout.Write(line);
}

Logger Logger::With(std::initializer_list<Attr> attrs) const {
  if (!sink_ || attrs.size() == 0) return *this;
  // Copied, not extended in place: other loggers share this list and read it without a lock.
  auto fixed = std::make_shared<std::vector<Attr>>(*fixed_);
  fixed->insert(fixed->end(), attrs.begin(), attrs.end());
  return Logger(sink_, std::move(fixed));
}

Logger New(Level level, std::vector<std::shared_ptr<Writer>> writers, const base::Clock& clock) {
  std::vector<std::shared_ptr<Writer>> flat;
  for (std::shared_ptr<Writer>& writer : writers) {
    if (!writer) continue;
    if (const auto* multi = dynamic_cast<const MultiWriter*>(writer.get())) {
      // The members are shared with the MultiWriter, which stays usable by its other owners.
      flat.insert(flat.end(), multi->writers().begin(), multi->writers().end());
    } else {
      flat.push_back(std::move(writer));
    }
  }
  auto sink = std::make_shared<Logger::Sink>(level, std::move(flat), clock);
  // An empty list and not null, since Log and With dereference it unchecked.
  return Logger(std::move(sink), std::make_shared<const std::vector<Attr>>());
}

}  // namespace vls::logging
