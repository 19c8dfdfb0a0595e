#include "base/pem.hpp"

#include "base/json_codec.hpp"
#include "base/unicode.hpp"

namespace vls::base {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

// The first line of `text` without its line break and trailing blanks, and the text after it.
std::pair<std::string_view, std::string_view> CutLine(std::string_view text) {
  size_t nl = text.find('\n');
  std::string_view line = nl == std::string_view::npos ? text : text.substr(0, nl);
  std::string_view rest = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return {line, rest};
}

// Moves `rest` past the next begin marker (at the start of the text or of a line); false when
// there is none.
bool SkipToBegin(std::string_view& rest) {
  if (rest.starts_with(kBegin)) {
    rest.remove_prefix(kBegin.size());
    return true;
  }
  size_t at = rest.find(std::string("\n").append(kBegin));
  if (at == std::string_view::npos) return false;
  rest.remove_prefix(at + 1 + kBegin.size());
  return true;
}

// One block starting after a begin marker; `rest` moves past it on success.
bool ReadBlock(std::string_view& rest, PemBlock& block) {
  auto [typeLine, body] = CutLine(rest);
  if (!typeLine.ends_with(kDashes)) return false;
  block.type = std::string(typeLine.substr(0, typeLine.size() - kDashes.size()));
  // Headers: "Name: value" lines up to the first line without a colon.
  while (!body.empty()) {
    auto [line, next] = CutLine(body);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) break;
    block.headers.emplace_back(TrimSpace(line.substr(0, colon)), TrimSpace(line.substr(colon + 1)));
    body = next;
  }
  if (body.empty()) return false;
  // The end line, right away for an empty block without headers, else at the start of a line.
  size_t endAt, trailerAt;
  if (block.headers.empty() && body.starts_with(kEnd)) {
    endAt = 0;
    trailerAt = kEnd.size();
  } else {
    endAt = body.find(std::string("\n").append(kEnd));
    if (endAt == std::string_view::npos) return false;
    trailerAt = endAt + 1 + kEnd.size();
  }
  std::string trailer = block.type + std::string(kDashes);
  if (body.substr(trailerAt).substr(0, trailer.size()) != trailer) return false;
  auto [endRest, after] = CutLine(body.substr(trailerAt + trailer.size()));
  if (!endRest.empty()) return false;
  std::string digits;
  for (char c : body.substr(0, endAt)) {
    if (c != ' ' && c != '\t') digits.push_back(c);
  }
  Result<json::Bytes> decoded = json::detail::DecodeBase64(digits);
  if (!decoded) return false;
  block.bytes.assign(decoded->begin(), decoded->end());
  rest = after;
  return true;
}

}  // namespace

std::vector<PemBlock> PemBlocks(std::string_view text) {
  std::vector<PemBlock> blocks;
  std::string_view rest = text;
  while (SkipToBegin(rest)) {
    PemBlock block;
    // A block that is not well-formed is skipped: the search goes on after its begin line.
    if (ReadBlock(rest, block)) blocks.push_back(std::move(block));
  }
  return blocks;
}

}  // namespace vls::base
