// PEM text read with the rules of the agent's certificate files: the blocks in order, each with
// its type label, its headers and its decoded bytes.
//
// Text outside blocks is skipped, and so is a block that is not well-formed (no end line, an
// end line of another type, bad base64): reading goes on after its begin line, so a broken
// block never hides the valid ones that follow it. Whether a block holds what its reader wants
// (a certificate, say) is the reader's business.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vls::base {

struct PemBlock {
  std::string type;  // the label of "-----BEGIN <type>-----"
  std::vector<std::pair<std::string, std::string>> headers;  // "Name: value" lines, in order
  std::string bytes;                                         // the decoded contents
};

std::vector<PemBlock> PemBlocks(std::string_view text);

}  // namespace vls::base
