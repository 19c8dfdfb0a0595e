// The JSON files of the data directory, read and written with one set of rules.
//
// writeJSON: members in their described order, two spaces of indentation per level, no prefix,
// no final line break, "<", ">" and "&" written as \u003c, \u003e and \u0026, then
// WriteFileAtomic. readJSON: the whole file decoded as ordinary JSON (unknown members ignored,
// member names matched without regard to case, absent members keep their value).
//
// Errors pass through unwrapped: the file's error (see files.hpp; a missing file is
// ErrNotExist), or base/json.hpp's decoding error. Any thread.
#pragma once

#include <filesystem>
#include <string>

#include "agent/internal/config/files.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace vls::config {

// The text writeJSON puts in a file.
template <typename T>
base::Result<std::string> EncodeJSONFile(const T& value) {
  return base::json::MarshalIndent(value, "", "  ");
}

// Fills `target` from the file at `path`. On a decoding error `target` may be partly filled.
template <typename T>
base::Error readJSON(const std::filesystem::path& path, T& target) {
  base::Result<std::string> text = ReadFile(path);
  if (!text) return text.error();
  return base::json::Unmarshal(*text, target);
}

// Writes `value` to `path` as described above; a failure leaves the previous file in place.
template <typename T>
base::Error writeJSON(const std::filesystem::path& path, const T& value,
                      Durability durability = Durability::kDurable) {
  base::Result<std::string> text = EncodeJSONFile(value);
  if (!text) return text.error();
  return WriteFileAtomic(path, *text, durability);
}

}  // namespace vls::config
