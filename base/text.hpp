// The text helpers in one include: UTF-8 decoding and cuts (utf8.hpp), Unicode classes and case
// mapping (unicode.hpp) and Go-style quoting (quote.hpp).
#pragma once

#include "base/quote.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
